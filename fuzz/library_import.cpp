// libFuzzer target: the library JSON and the spreadsheet CSV readers must refuse bad
// input with PortabilityError and never crash, however deep or long it is.
#include "portability/Import.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    lernox::portability::ImportLimits limits;
    limits.maxRecordBytes = 1 << 16;
    limits.maxCsvFieldBytes = 1 << 12;
    limits.maxCsvColumns = 32;
    try {
        if (data[0] % 2 == 0)
            lernox::portability::parseLibraryJson(input, lernox::portability::noProgress(), limits);
        else
            lernox::portability::parseQuestionsCsv(input, QStringLiteral("/nonexistent-folder"),
                                                   lernox::portability::noProgress(), limits);
    } catch (const lernox::portability::PortabilityError &) {}
    return 0;
}
