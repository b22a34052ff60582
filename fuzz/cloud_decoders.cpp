// libFuzzer target: the strict readers of cloud replies must refuse bad input with
// CloudDecodingError and never crash; strict base64 must round-trip what it accepts.
#include "cloud/CloudDecoding.h"
#include "core/Base64.h"

#include <cstdint>
#include <cstdlib>

namespace {

template<typename T>
void tryDecode(const QByteArray &json)
{
    try {
        CloudDecoding::decode<T>(json);
    } catch (const CloudDecodingError &) {}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 10) {
    case 0: tryDecode<GlobalBankQuestion>(input); break;
    case 1: tryDecode<GlobalQuizResponse>(input); break;
    case 2: tryDecode<QuestionSubmission>(input); break;
    case 3: tryDecode<EmbeddingResponse>(input); break;
    case 4: tryDecode<ImageResponse>(input); break;
    case 5: tryDecode<AnswerGrade>(input); break;
    case 6: tryDecode<AdminOverview>(input); break;
    case 7: tryDecode<CloudErrorBody>(input); break;
    case 8: tryDecode<ProbeResponse>(input); break;
    case 9:
        if (const auto bytes = strictBase64Decode(input)) {
            // Whatever it accepts must have the length of its bytes' encoding and survive a round trip.
            const QByteArray again = bytes->toBase64();
            if (again.size() != input.size() || strictBase64Decode(again) != bytes)
                std::abort();
        }
        break;
    }
    return 0;
}
