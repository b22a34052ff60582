#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickImageProvider>
#include <QSize>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>

class StudyStore;

// Question thumbnails for the tiles, behind the QML image provider "thumbnail"
// (image://thumbnail/<question id>/<image revision>). Images are decoded on worker
// threads straight to the requested size (never full size), kept in a cache bounded
// by bytes, and a request the view dropped before its turn reads nothing.
// Lives on the main thread, where alone it looks records up.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultBudgetBytes = 48 * 1024 * 1024;
    // Used when a view asks without a size; tiles always give theirs.
    static constexpr int defaultEdge = 512;

    explicit ThumbnailCache(StudyStore *store, qint64 budgetBytes = defaultBudgetBytes, int threads = 2,
                            QObject *parent = nullptr);
    ~ThumbnailCache() override;

    // A provider for QQmlEngine::addImageProvider. The engine owns it, and its
    // answers keep it alive after the engine; once this cache is gone they answer
    // with the empty placeholder.
    QQuickAsyncImageProvider *createProvider();

    // Decodes at most `box` large, aspect kept, never enlarged; null when the data
    // is no image. `path` is read when non-empty, else `bytes`.
    static QImage decode(const QString &path, const QByteArray &bytes, QSize box);
    static QSize fitted(QSize image, QSize box);

    // How many image files or buffers the workers have read (for tests and the benchmark).
    int readCount() const { return m_reads.load(); }
    int cachedCount() const { return m_cache.count(); }
    // Answers the engine has not deleted yet, in this process.
    static int liveResponses();
    void clear() { m_cache.clear(); }
    // Waits for the workers to finish what they have.
    void waitForDone() { m_pool.waitForDone(); }

private:
    friend class ThumbnailProvider;
    friend class ThumbnailResponse;
    void start(class ThumbnailResponse *response);

    struct Link;
    const std::shared_ptr<Link> m_link;
    QPointer<StudyStore> m_store;
    QCache<QString, QImage> m_cache; // cost in KiB
    QThreadPool m_pool;
    std::atomic<int> m_reads{0};
};
