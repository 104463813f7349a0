#pragma once
// One HTTP request, directly or through an HTTP proxy, with the response body
// as a value; and the computer's internet connection state.

#include <climits>
#include <cstdint>
#include <functional>

#include "base/tovvar.h"

// Progress of a request: (-1, 0) before connecting, (-1, 1) once connected,
// (total, 0) when the body starts and (total, received) after every piece
// read. total is the length the response announced, -1 when it announced
// none (the body then runs to the end of the connection).
using HttpProgressCallback = void (*)(void* context, int64_t total, int64_t received);

// The longest body any request may bring: a value's length is an int32.
constexpr int32_t kMaxHttpBodyBytes = INT32_MAX;

struct HttpRequestArgs {
  CTovVar host;                  // the web server: "name" or "name:port"
  CTovVar path;                  // begins with "/"
  void* progressContext = nullptr;
  HttpProgressCallback progressCallback = nullptr;
  CTovVar proxyHost;             // empty: no proxy
  CTovVar proxyPort;             // read as an integer; 0 or empty: 3128
  CTovVar postData;              // empty: GET; otherwise the body of a POST
  CTovVar proxyUser;             // "user:password"; used only with a proxy; empty: none
  CTovVar contentType;           // sent when there is a body
  // The longest body the caller can use. A response that announces more, or
  // runs on past it, is a failure; nothing beyond it is read or kept.
  int32_t maxBodyBytes = kMaxHttpBodyBytes;
  // Asked while the request waits (at least every 50 ms) and between pieces:
  // true gives the request up at once, as a failure. Empty: never.
  std::function<bool()> cancelled;
};

// Performs the request and returns the body exactly as received (any bytes),
// or the empty text on any failure: name resolution, connection, a status
// other than 2xx, a response that announces an empty body, a body shorter
// than announced or longer than maxBodyBytes, an exchange that outlives the
// deadline. Blocks the calling
// thread; may be called from any thread.
CTovVar HttpRequest(HttpRequestArgs args);

// A GET whose body goes to a sink piece by piece as it arrives, so that what
// arrived is kept when the exchange is cut: sink(offset, bytes, count) with
// offset the place of the bytes in the whole body; false from the sink gives
// the request up. With from > 0 only the body from that byte on is asked
// ("Range: bytes=from-"): a server that continues sends it from there; one
// that does not sends the whole body again, from offset 0.
using HttpBodySink = std::function<bool(int64_t offset, const char* bytes, size_t count)>;
struct HttpDownloadState {
  bool complete = false;     // the whole body arrived
  bool continued = false;    // the server continued from the byte asked for
  bool keptUseless = false;  // the server has no such part: start again from 0
  int64_t total = -1;        // the whole body's length, -1 while unknown
  int64_t received = 0;      // the bytes of the whole body held now (from 0)
};
// True when the whole body arrived; false on any failure (HttpLastError says
// why), with what arrived already handed to the sink. maxBodyBytes bounds the
// whole body.
bool HttpDownload(const HttpRequestArgs& args, int64_t from, const HttpBodySink& sink,
                  HttpDownloadState* state);

// The whole exchange (connect, request, answer) ends within the deadline,
// besides the idle time-out of each wait. Process-wide; 0 or less restores
// the default.
const int32_t kDefaultHttpDeadlineMs = 300000;
void SetHttpDeadline(int32_t ms);
int32_t HttpDeadline();

// Why the calling thread's last HttpRequest gave the empty text (a
// Portuguese sentence); empty after a request that succeeded.
CTovVar HttpLastError();

// Internet connection state: always on-line here; dialing and hanging up
// succeed and do nothing.
bool IsOnline();
bool AutoDial();
bool AutoDialHangup();
