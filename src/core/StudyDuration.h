#pragma once

#include <QString>

// Display text of a number of seconds: "45s", "1m 15s", "2m"; minutes never roll into hours.
QString studyDuration(double seconds);
