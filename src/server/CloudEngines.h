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

    // The engines this build offers: the full ones when they are built, else the simple first versions.
    static CloudEngines standard();
    // The simple first versions (word statistics, no image reading).
    static CloudEngines placeholder();
};

} // namespace cloud
