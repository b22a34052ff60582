#pragma once

#include "Engines.h"

#include <QString>
#include <optional>

namespace engines {

// Decides whether a question text may be accepted: it must be readable and free
// of abusive or sexual language and of personal data (email addresses, phone
// numbers, street addresses).
class ContentModerator {
public:
    // ocrConfidence < 0 when the text did not come from OCR.
    std::optional<AnalysisRefused> check(const QString &text, int ocrConfidence = -1) const;
};

} // namespace engines
