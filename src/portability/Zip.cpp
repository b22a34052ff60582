/*
 * Reads and writes zip archives through libzip. ZipReader opens a file or a memory buffer, and
 * checkDirectory checks every central directory entry against ZipLimits before the constructor
 * returns, recording the entries it accepts. Reads then go through openEntry, readBlock and
 * closeEntry, which the stream template drives. ZipWriter builds an archive under a temporary name
 * with a random suffix: addFile and addBytes only queue sources, close() writes everything while
 * reporting progress, and commit() renames the result onto the target. Without commit() the
 * destructor removes the temporary file.
 */
#include "Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cstdio>
#include <sys/stat.h>
#include <zip.h>

namespace lernox::portability {

namespace {
// Wraps a reason in the wording used for any archive that fails to open, validate or read.
QString damaged(const QString &why)
{
    return QStringLiteral("The file is damaged or not of this kind: %1").arg(why);
}
} // namespace

bool isSafeEntryName(const QString &name, int maxLength)
{
    // The checks work on UTF-8 bytes, so maxLength counts bytes: a name of 100 two-byte characters
    // is 200 bytes.
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty() || utf8.size() > maxLength)
        return false;
    if (utf8.startsWith('/') || utf8.contains('\\') || utf8.contains(':'))
        return false;
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    // "a//b" gives an empty part and "a/b/" a trailing empty part, so both are refused, as are "."
    // and ".." components.
    for (const QByteArray &part : utf8.split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

ZipReader::ZipReader(const QString &path, const ZipLimits &limits)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw PortabilityError(QStringLiteral("%1 does not exist.").arg(path));
    if (!info.isFile())
        throw PortabilityError(QStringLiteral("%1 is not a file.").arg(path));
    // The size is checked before libzip parses anything, so an oversized file is refused without
    // being read.
    if (info.size() > limits.maxArchiveBytes)
        throw PortabilityError(QStringLiteral("%1 is too large.").arg(path));
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the central directory with the local headers, refusing an
    // archive where they disagree.
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!m_zip) {
        zip_error_t e;
        // zip_open reports only a code, which a temporary zip_error_t turns into a message.
        zip_error_init_with_code(&e, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw PortabilityError(damaged(why));
    }
    checkDirectory(limits);
}

ZipReader::ZipReader(const QByteArray &bytes, const ZipLimits &limits)
{
    if (bytes.size() > limits.maxArchiveBytes)
        throw PortabilityError(QStringLiteral("The file is too large."));
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0, libzip reads the caller's bytes in place and never frees them.
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw PortabilityError(damaged(QStringLiteral("out of memory")));
    }
    m_zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!m_zip) {
        // When zip_open_from_source fails, the caller still owns the source, so it is freed here;
        // on success the archive owns it.
        zip_source_free(source);
        const QString why = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw PortabilityError(damaged(why));
    }
    zip_error_fini(&error);
    checkDirectory(limits);
}

ZipReader::~ZipReader()
{
    if (m_zip)
        zip_discard(m_zip);
}

void ZipReader::checkDirectory(const ZipLimits &limits)
{
    try {
        // A negative count means libzip could not read the directory.
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        if (count < 0 || count > limits.maxEntries)
            throw PortabilityError(damaged(QStringLiteral("it holds too many entries.")));
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0)
                throw PortabilityError(damaged(QString::fromUtf8(zip_strerror(m_zip))));
            // Name, size, compressed size and method must all be known, because each later check
            // relies on them.
            const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
            if ((st.valid & needed) != needed || !st.name)
                throw PortabilityError(damaged(QStringLiteral("an entry lacks its size or name.")));
            const QString name = QString::fromUtf8(st.name);
            // Folder entries are refused rather than skipped, so every accepted entry is a file.
            if (name.endsWith(QLatin1Char('/')))
                throw PortabilityError(damaged(QStringLiteral("it holds a folder entry.")));
            if (!isSafeEntryName(name, limits.maxNameLength))
                throw PortabilityError(damaged(QStringLiteral("an entry has an unsafe name.")));
            // The encryption method is only checked when libzip reports it.
            if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
                throw PortabilityError(damaged(QStringLiteral("an entry is encrypted.")));
            if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
                throw PortabilityError(damaged(QStringLiteral("an entry uses an unknown compression.")));
            zip_uint8_t opsys = 0;
            zip_uint32_t attributes = 0;
            if (zip_file_get_external_attributes(m_zip, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
                opsys == ZIP_OPSYS_UNIX) {
                // A Unix mode lives in the high 16 bits of the external attributes. A mode of 0 is
                // accepted, and any other type, such as a symlink, is refused.
                const mode_t mode = attributes >> 16;
                if (mode != 0 && !S_ISREG(mode))
                    throw PortabilityError(damaged(QStringLiteral("an entry is a link or a special file.")));
            }
            if (st.size > zip_uint64_t(limits.maxEntryBytes))
                throw PortabilityError(damaged(QStringLiteral("an entry is too large.")));
            const qint64 size = qint64(st.size);
            const qint64 compressed = qint64(st.comp_size);
            // A 300 MiB entry compressed to 1 MiB has a ratio of 300, which is over 200, so it is
            // refused. Entries up to 1 MiB are exempt, and a larger entry that declares 0
            // compressed bytes is refused.
            if (size > limits.smallEntryBytes &&
                (compressed == 0 || size / std::max<qint64>(compressed, 1) > limits.maxRatio))
                throw PortabilityError(damaged(QStringLiteral("an entry expands too much.")));
            // Declared sizes are summed against maxTotalBytes; stream later refuses data whose
            // length differs from the declared size.
            m_totalBytes += size;
            if (m_totalBytes > limits.maxTotalBytes)
                throw PortabilityError(damaged(QStringLiteral("its contents are too large.")));
            // Names are compared exactly, so two names that differ only in case both pass.
            for (const ZipEntry &e : std::as_const(m_entries))
                if (e.name == name)
                    throw PortabilityError(damaged(QStringLiteral("an entry appears twice.")));
            m_entries.append({name, i, size, compressed});
        }
    } catch (...) {
        zip_discard(m_zip);
        m_zip = nullptr;
        throw;
    }
}

const ZipEntry *ZipReader::find(const QString &name) const
{
    // Duplicate names were refused on open, so at most one entry matches.
    for (const ZipEntry &e : m_entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

void *ZipReader::openEntry(const ZipEntry &entry)
{
    // Flags 0 means the data is decompressed as it is read.
    zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(entry.index), 0);
    if (!file)
        throw PortabilityError(damaged(QString::fromUtf8(zip_strerror(m_zip))));
    return file;
}

qint64 ZipReader::readBlock(void *file, char *buffer, qint64 size)
{
    // zip_fread returns 0 at the end of the data, which ends the stream loop.
    const zip_int64_t n = zip_fread(static_cast<zip_file_t *>(file), buffer, zip_uint64_t(size));
    if (n < 0)
        throw PortabilityError(damaged(QString::fromUtf8(zip_file_strerror(static_cast<zip_file_t *>(file)))));
    return n;
}

void ZipReader::closeEntry(void *file)
{
    zip_fclose(static_cast<zip_file_t *>(file));
}

QByteArray ZipReader::read(const ZipEntry &entry, qint64 maxBytes)
{
    // The declared size is refused before any reading; stream still makes sure the real data has
    // exactly that length.
    if (entry.size > maxBytes)
        throw PortabilityError(damaged(QStringLiteral("%1 is too large.").arg(entry.name)));
    QByteArray out;
    out.reserve(entry.size);
    // Nobody cancels this local Progress, so read cannot be cancelled and does not move the
    // caller's counts.
    Progress quiet;
    stream(entry, quiet, [&](const char *data, qint64 n) { out.append(data, n); });
    return out;
}

ZipWriter::ZipWriter(QString path) : m_path(std::move(path))
{
    // The random 32-bit suffix is written as 8 hex digits, as in "out.zip.part-00a1b2c3"; ZIP_EXCL
    // refuses a name that already exists rather than overwriting it.
    m_tmpPath =
        m_path + QStringLiteral(".part-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    int error = 0;
    m_zip = zip_open(QFile::encodeName(m_tmpPath).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!m_zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw PortabilityError(QStringLiteral("%1 cannot be written: %2").arg(m_path, why));
    }
}

ZipWriter::~ZipWriter()
{
    // Discarding covers a writer that was never closed; removing the temporary file covers one
    // that was closed but not committed.
    if (m_zip)
        zip_discard(m_zip);
    if (!m_committed)
        QFile::remove(m_tmpPath);
}

void ZipWriter::addFile(const QString &name, const QString &sourcePath, Compression compression)
{
    // Start 0 and length 0 mean the whole file, which is read only at close(), so it must still
    // exist then.
    zip_source_t *source = zip_source_file(m_zip, QFile::encodeName(sourcePath).constData(), 0, 0);
    if (!source)
        throw PortabilityError(
            QStringLiteral("%1 cannot be read: %2").arg(sourcePath, QString::fromUtf8(zip_strerror(m_zip))));
    const zip_int64_t index = zip_file_add(m_zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw PortabilityError(QString::fromUtf8(zip_strerror(m_zip)));
    }
    // Files are deflated at level 1, the fastest, and added bytes at level 6 below.
    zip_set_file_compression(m_zip, zip_uint64_t(index),
                             compression == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             compression == Compression::Store ? 0 : 1);
}

void ZipWriter::addBytes(const QString &name, const QByteArray &bytes, Compression compression)
{
    // QList may move its elements as it grows, but a moved QByteArray keeps its data block, so the
    // pointer given to libzip stays valid.
    m_buffers.append(bytes); // libzip reads the bytes at close()
    const QByteArray &kept = m_buffers.constLast();
    zip_source_t *source = zip_source_buffer(m_zip, kept.constData(), zip_uint64_t(kept.size()), 0);
    if (!source)
        throw PortabilityError(QString::fromUtf8(zip_strerror(m_zip)));
    const zip_int64_t index = zip_file_add(m_zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw PortabilityError(QString::fromUtf8(zip_strerror(m_zip)));
    }
    zip_set_file_compression(m_zip, zip_uint64_t(index),
                             compression == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             compression == Compression::Store ? 0 : 6);
}

void ZipWriter::close(Progress &progress, qint64 span)
{
    // State lives on the stack, which works because the callbacks only run inside zip_close below.
    struct State {
        Progress *progress;
        qint64 base;
        qint64 span;
    } state{&progress, progress.done(), span};
    zip_register_progress_callback_with_state(
        m_zip, 0.001,
        [](zip_t *, double fraction, void *ud) {
            auto *s = static_cast<State *>(ud);
            // The fraction goes from 0 to 1: with base 100, span 50 and fraction 0.5, done becomes
            // 125.
            s->progress->setDone(s->base + qint64(fraction * double(s->span)));
        },
        nullptr, &state);
    // A return of 1 makes libzip stop writing, which makes zip_close fail.
    zip_register_cancel_callback_with_state(
        m_zip, [](zip_t *, void *ud) -> int { return static_cast<Progress *>(ud)->isCancelled() ? 1 : 0; }, nullptr,
        &progress);
    if (zip_close(m_zip) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(m_zip));
        zip_discard(m_zip);
        m_zip = nullptr;
        QFile::remove(m_tmpPath);
        // When the failure came from a cancel, this throws Cancelled instead of the write error.
        progress.check();
        throw PortabilityError(QStringLiteral("%1 cannot be written: %2").arg(m_path, why));
    }
    m_zip = nullptr;
    m_closed = true;
    // A cancel that arrives just after a successful close still throws, and the destructor then
    // removes the finished temporary file.
    progress.check();
}

void ZipWriter::commit()
{
    // commit() is refused unless close() has succeeded.
    if (!m_closed)
        throw PortabilityError(QStringLiteral("%1 was not finished.").arg(m_path));
    // rename() replaces an existing file in one step.
    if (::rename(QFile::encodeName(m_tmpPath).constData(), QFile::encodeName(m_path).constData()) != 0)
        throw PortabilityError(QStringLiteral("%1 cannot be written.").arg(m_path));
    // Once this is set, the destructor leaves the renamed file in place.
    m_committed = true;
}

} // namespace lernox::portability
