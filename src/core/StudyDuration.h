#pragma once

#include <QString>

// Display text of a number of seconds: "45s", "1m 15s", "2m"; minutes never roll into hours.
QString studyDuration(double seconds);
// A long total (100 minutes and more) in hours and whole minutes, "22h 18m"; shorter ones
// as studyDuration. "1338m 41s" is hard to take in at a glance.
QString studyTotalDuration(double seconds);
