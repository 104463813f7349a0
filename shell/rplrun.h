#pragma once
// One replication run: a client database downloads the server's packets
// (the worker applies packet n while packet n + 1 arrives), then uploads its
// own changes until nothing is left. The run happens on a thread of its own
// while the GUI thread shows a status window and waits in a private event
// loop; a second thread kind asks the server for a client number. A
// replication file (packets one after another, each a serialised text) can
// be applied before a run or instead of one.
//
// Only the GUI thread touches windows: the threads hand every label change
// to it and wait until it is done.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include <wx/thread.h>

#include "base/tovvar.h"

class CTRplClient;
class CTovSta;
class CTStatic;

// The run or number-request thread has finished.
extern std::atomic<uint8_t> gReplicationDone;
// Run: 1 when the upload ended with nothing left to send. Number request:
// the number obtained, 0 for none.
extern std::atomic<int32_t> gReplicationResult;
// Where the time of the download went: waiting on the server, waiting on
// the local apply.
extern std::atomic<int32_t> gStationWaitMs;
extern std::atomic<int32_t> gServerWaitMs;

// A run nobody watches (started from the command line with "/REPLICACAO="):
// its threads ask nothing and wait on nobody; every box it would show is
// kept in the unattended log (base/messages.h) and answered at once (No for
// a question), so the run ends at its first failure. Only the server's own
// deadlines bound it: 120 s for a command, 600 s for a frame. A run started
// from the menu asks its questions, and none of them while it holds record
// locks: the packet worker asks nothing while it applies (the apply ends,
// committing or rolling back, and the run asks afterwards).
extern std::atomic<bool> gUnattendedRun;

// On the GUI thread. True when the file (if any) was applied and, with a
// server address, the run ended with nothing left to send.
bool RunReplicationClient(CTovVar& serverAddress, CTovVar file, CTovVar packetSize, uint8_t sendOnly);

// On the GUI thread: asks the server for a client number (0 = a new one).
// The number obtained (1 ... 1023), 0 for none.
CTovVar RequestReplicationId(CTovVar serverAddress, CTovVar number, CTovVar name, CTovVar identity);

// On the GUI thread: applies every packet of the file, showing "Lendo pacote n".
bool ApplyReplicationFile(CTovVar path);

// Lets the GUI work until the flag is set.
void WaitInPrivateLoop(const std::atomic<uint8_t>& done);

// The packet worker: applies what the run hands over, one packet at a time.
class CTovThProcessPacket {
 public:
  CTovThProcessPacket();
  ~CTovThProcessPacket();
  CTovThProcessPacket(const CTovThProcessPacket&) = delete;
  CTovThProcessPacket& operator=(const CTovThProcessPacket&) = delete;

  bool Start();
  // Waits for the packet in hand (if any) to be applied, then ends the thread.
  void Stop();
  // Waits until the previous packet is applied; false (packet not taken)
  // when that one failed.
  bool HandOver(CTovVar packet);
  // Waits until the last packet is applied; false when it failed.
  bool WaitApplied();
  // After a failure: ok again, no error text, ready for the next packet.
  void Reset();
  CTovVar GetErrorText();
  bool IsUnreadable();

 private:
  void Entry();
  bool TakeReady();

  std::mutex mutex_;
  CTovVar packet_;
  bool pending_ = false;  // a packet was handed over and not yet taken
  CTovVar errorText_;
  uint8_t unreadable_ = 0;
  uint8_t ok_ = 1;
  wxSemaphore work_;
  wxSemaphore ready_;
  std::atomic<bool> stop_{false};
  bool holdingReady_ = false;  // the run took ready and has not given it back
  std::thread thread_;
};
