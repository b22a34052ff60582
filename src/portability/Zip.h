#pragma once

#include "Progress.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>
#include <memory>

struct zip;
typedef struct zip zip_t;

namespace lernox::portability {

// What a zip from outside may hold before anything of it is read.
struct ZipLimits {
    qint64 maxArchiveBytes = 16LL * 1024 * 1024 * 1024;
    int maxEntries = 200000;
    qint64 maxEntryBytes = 4LL * 1024 * 1024 * 1024;
    qint64 maxTotalBytes = 32LL * 1024 * 1024 * 1024;
    // Uncompressed size over compressed size, checked for entries above smallEntryBytes.
    qint64 maxRatio = 200;
    qint64 smallEntryBytes = 1024 * 1024;
    int maxNameLength = 255;
};

struct ZipEntry {
    QString name;
    qint64 index = 0;
    qint64 size = 0;
    qint64 compressedSize = 0;
};

// True for a relative path of plain components: no "..", ".", empty parts, backslashes,
// control characters or leading slash, and at most maxLength bytes.
bool isSafeEntryName(const QString &name, int maxLength = 255);

// A zip read with bounds: the central directory is checked against the limits on
// open (sizes, counts, ratio, names, symlinks, encryption), and reading an entry stops
// at its declared size. Throws PortabilityError.
class ZipReader {
public:
    ZipReader(const QString &path, const ZipLimits &limits = {});
    // From memory (the fuzzer); the bytes must outlive the reader.
    ZipReader(const QByteArray &bytes, const ZipLimits &limits = {});
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    const QList<ZipEntry> &entries() const { return m_entries; }
    const ZipEntry *find(const QString &name) const;
    qint64 totalBytes() const { return m_totalBytes; }

    // The entry's bytes, at most maxBytes (a larger entry is refused).
    QByteArray read(const ZipEntry &entry, qint64 maxBytes);
    // Streams the entry to `sink` in blocks; throws when the data is not what the directory said.
    template<typename Sink>
    void stream(const ZipEntry &entry, Progress &progress, Sink &&sink);

private:
    void checkDirectory(const ZipLimits &limits);
    void *openEntry(const ZipEntry &entry);
    qint64 readBlock(void *file, char *buffer, qint64 size);
    void closeEntry(void *file);
    zip_t *m_zip = nullptr;
    QList<ZipEntry> m_entries;
    qint64 m_totalBytes = 0;
};

template<typename Sink>
void ZipReader::stream(const ZipEntry &entry, Progress &progress, Sink &&sink)
{
    void *file = openEntry(entry);
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    try {
        for (;;) {
            progress.check();
            const qint64 n = readBlock(file, buffer.data(), buffer.size());
            if (n == 0)
                break;
            got += n;
            if (got > entry.size)
                throw PortabilityError(
                    QStringLiteral("The file is damaged: %1 is longer than it says.").arg(entry.name));
            sink(buffer.constData(), n);
            progress.advance(n);
        }
    } catch (...) {
        closeEntry(file);
        throw;
    }
    closeEntry(file);
    if (got != entry.size)
        throw PortabilityError(QStringLiteral("The file is damaged: %1 is shorter than it says.").arg(entry.name));
}

// Writes a zip under a temporary name beside `path`; commit() renames it into place,
// and a writer destroyed without commit() leaves nothing behind.
class ZipWriter {
public:
    explicit ZipWriter(QString path);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    enum class Compression { Store, Deflate };
    void addFile(const QString &name, const QString &sourcePath, Compression compression);
    void addBytes(const QString &name, const QByteArray &bytes, Compression compression);
    // Writes the archive (reading the added files now), moving progress on by up to `span`.
    void close(Progress &progress, qint64 span);
    QString temporaryPath() const { return m_tmpPath; }
    void commit();

private:
    QString m_path;
    QString m_tmpPath;
    zip_t *m_zip = nullptr;
    QList<QByteArray> m_buffers;
    bool m_closed = false;
    bool m_committed = false;
};

} // namespace lernox::portability
