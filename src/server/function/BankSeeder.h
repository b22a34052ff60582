#pragma once

#include "CloudClock.h"
#include "CloudEngines.h"
#include "CloudStore.h"

#include <QString>
#include <functional>

namespace cloud {

struct SeedReport {
    int read = 0;         // records in the file
    int filed = 0;        // new bank questions
    int existing = 0;     // already in the bank (the same rendered image)
    int skipped = 0;      // unreadable lines
    QStringList problems; // "line N: why"
};

// Fills the shared bank from JSON Lines of {"question", "answer", "level", ...}:
// each question is drawn as a worksheet-style PNG, classified, embedded and filed with
// its reference answer. Seeding twice files nothing new. Needs a QGuiApplication.
// Throws StoreError, or lernox::Error when the file cannot be read.
SeedReport seedBank(CloudStore &store, const CloudEngines &engines, const QString &file,
                    const Clock &clock = systemClock(), const std::function<void(int done, int total)> &progress = {});

} // namespace cloud
