// Prints the OCR thread limit this process runs with after ensureSingleThreadedOcr(),
// and how many times main() started (the re-execution must happen at most once).
#include "engines/Engines.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const char *before = std::getenv("OMP_THREAD_LIMIT");
    engines::ensureSingleThreadedOcr(argc, argv);
    const char *limit = std::getenv("OMP_THREAD_LIMIT");
    std::printf("limit=%s started-with=%s args=%d\n", limit ? limit : "", before ? before : "", argc);
    return 0;
}
