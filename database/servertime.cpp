/*
 * Reads the server's current time and date with one query on RDB$DATABASE, and installs that read
 * as the clock source, consulted only while gDatabase is open.
 */
#include "database/servertime.h"

#include <cstdlib>
#include <cstring>

#include "base/dates.h"
#include "database/tovtable.h"

void FetchServerDateTime(CTovVar& date, CTovVar& seconds)
{
  CTovTable table;
  // When the table cannot be opened, date and seconds are left as they were.
  if (!table.Open("RDB$DATABASE", false, true, nullptr, -2, gDatabase))
    return;
  if (table.Query("SELECT CURRENT_TIME AS HORA,CURRENT_DATE AS DATA FROM RDB$DATABASE")) {
    CTovVar time(table.GetField("HORA"));
    // A time of six digits hhmmss: "134502" gives (13*60+45)*60+2 = 49502 seconds.
    if (time.IsText() && time.Length() == 6) {
      const char* t = time.GetText();
      // The third byte stays zero, so atoi reads exactly two digits.
      char part[3] = {0};
      std::memcpy(part, t, 2);
      int hours = std::atoi(part);
      std::memcpy(part, t + 2, 2);
      int minutes = std::atoi(part);
      std::memcpy(part, t + 4, 2);
      int secs = std::atoi(part);
      seconds = CTovVar(int32_t((hours * 60 + minutes) * 60 + secs));
    }
    date = CTovVar(table.GetField("DATA"));
  }
  table.Close();
}

void InstallServerClock()
{
  ServerClock clock;
  clock.available = [] { return gDatabase && gDatabase->IsOpen(); };
  clock.fetch = [](CTovVar& date, CTovVar& seconds) { FetchServerDateTime(date, seconds); };
  SetServerClock(std::move(clock));
}
