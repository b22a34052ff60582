#pragma once

#include "engines/Engines.h"

#include <memory>

namespace cloud {

// The analysis engines the server runs with. This is the one place that decides
// which implementation serves each seam.
struct CloudEngines {
    std::shared_ptr<const engines::TextEmbedder> embedder;
    std::shared_ptr<const engines::QuestionAnalyzer> analyzer;
    std::shared_ptr<const engines::AnswerGrader> grader;

    // OCR, moderation, the shipped classifier and embedder, GiNaC grading.
    static CloudEngines standard();
};

} // namespace cloud
