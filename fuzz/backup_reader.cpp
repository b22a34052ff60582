// libFuzzer target: a zip from outside (a backup, an import) goes through the bounded
// reader and the manifest check; anything bad must end in PortabilityError, never a crash,
// and nothing read may exceed what the directory declared.
#include "portability/Backup.h"
#include "portability/Zip.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    lernox::portability::ZipLimits limits;
    limits.maxEntries = 64;
    limits.maxTotalBytes = 16 << 20;
    try {
        lernox::portability::ZipReader zip(bytes, limits);
        for (const lernox::portability::ZipEntry &e : zip.entries()) {
            if (!lernox::portability::isSafeEntryName(e.name))
                std::abort(); // the reader let an unsafe name through
            const QByteArray content = zip.read(e, 16 << 20);
            if (content.size() != e.size)
                std::abort();
            if (e.name == QLatin1String("manifest.json")) {
                try {
                    lernox::portability::BackupManifest::fromJson(content);
                } catch (const lernox::portability::PortabilityError &) {}
            }
        }
    } catch (const lernox::portability::PortabilityError &) {}
    // The manifest reader on its own, for inputs that are not zips.
    try {
        lernox::portability::BackupManifest::fromJson(bytes);
    } catch (const lernox::portability::PortabilityError &) {}
    return 0;
}
