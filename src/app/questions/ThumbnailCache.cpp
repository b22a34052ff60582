#include "ThumbnailCache.h"

#include "store/QuestionRecord.h"
#include "store/StudyStore.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QQuickImageProvider>
#include <QUuid>

#include <mutex>

namespace {
std::atomic<int> g_liveResponses{0};
}

int ThumbnailCache::liveResponses()
{
    return g_liveResponses.load();
}

// How the provider and its answers reach the cache. Qt keeps the provider, and every
// answer a copy of it, past the engine and so possibly past the cache: they look the
// cache up here, under the lock, and find none once it has gone.
struct ThumbnailCache::Link {
    std::mutex mutex;
    ThumbnailCache *cache = nullptr;
};

// One answer to one request; the engine deletes it after `finished`, which is
// therefore emitted exactly once, also for a cancelled request.
class ThumbnailResponse : public QQuickImageResponse {
public:
    ThumbnailResponse(std::shared_ptr<ThumbnailCache::Link> link, QString id, QSize requested) :
        m_link(std::move(link)), m_id(std::move(id)), m_requested(requested)
    {
        ++g_liveResponses;
    }
    ~ThumbnailResponse() override { --g_liveResponses; }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    void cancel() override { m_cancelled = true; }

    bool cancelled() const { return m_cancelled.load(); }
    const QString &id() const { return m_id; }
    QSize requested() const { return m_requested; }
    // A record without a usable image gets a 1 x 1 transparent image rather than an
    // error: Qt logs a warning for every failed image, and the tile shows its icon.
    void finish(QImage image)
    {
        if (image.isNull()) {
            image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        m_image = std::move(image);
        emit finished();
    }

protected:
    // The engine connects to `finished` only after the provider has returned the
    // response; an answer from the cache sent before that would be lost, so the
    // work starts once someone listens.
    void connectNotify(const QMetaMethod &signal) override
    {
        if (signal != QMetaMethod::fromSignal(&QQuickImageResponse::finished) || m_started.exchange(true))
            return;
        // Posted under the lock: the cache cannot go between the look-up and the post,
        // and a call posted to it is dropped with it.
        std::lock_guard lock(m_link->mutex);
        if (ThumbnailCache *cache = m_link->cache) {
            QMetaObject::invokeMethod(
                cache, [cache, this] { cache->start(this); }, Qt::QueuedConnection);
            return;
        }
        // Not from within connect(): the engine files the request only after it returns.
        QMetaObject::invokeMethod(
            this, [this] { finish({}); }, Qt::QueuedConnection);
    }

private:
    const std::shared_ptr<ThumbnailCache::Link> m_link;
    std::atomic<bool> m_started{false};
    const QString m_id;
    const QSize m_requested;
    QImage m_image;
    std::atomic<bool> m_cancelled{false};
};

class ThumbnailProvider : public QQuickAsyncImageProvider {
public:
    explicit ThumbnailProvider(std::shared_ptr<ThumbnailCache::Link> link) : m_link(std::move(link)) {}

    // Runs on the engine's image reader thread; the response hands over to the cache's thread.
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override
    {
        return new ThumbnailResponse(m_link, id, requestedSize);
    }

private:
    const std::shared_ptr<ThumbnailCache::Link> m_link;
};

ThumbnailCache::ThumbnailCache(StudyStore *store, qint64 budgetBytes, int threads, QObject *parent) :
    QObject(parent), m_link(std::make_shared<Link>()), m_store(store)
{
    m_link->cache = this;
    m_cache.setMaxCost(int(std::max<qint64>(1, budgetBytes / 1024)));
    m_pool.setMaxThreadCount(std::max(1, threads));
}

ThumbnailCache::~ThumbnailCache()
{
    {
        std::lock_guard lock(m_link->mutex);
        m_link->cache = nullptr;
    }
    m_pool.clear();
    m_pool.waitForDone();
}

QQuickAsyncImageProvider *ThumbnailCache::createProvider()
{
    return new ThumbnailProvider(m_link);
}

QSize ThumbnailCache::fitted(QSize image, QSize box)
{
    if (image.isEmpty())
        return {};
    if (box.width() <= 0 && box.height() <= 0)
        box = QSize(defaultEdge, defaultEdge);
    if (box.width() <= 0)
        box.setWidth(image.width());
    if (box.height() <= 0)
        box.setHeight(image.height());
    if (image.width() <= box.width() && image.height() <= box.height())
        return image;
    return image.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage ThumbnailCache::decode(const QString &path, const QByteArray &bytes, QSize box)
{
    QFile file(path);
    QByteArray data = bytes;
    QBuffer buffer(&data);
    QIODevice *device = &buffer;
    if (!path.isEmpty())
        device = &file;
    if (!device->open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(device);
    const QSize full = reader.size();
    if (!full.isValid())
        return {};
    const QSize target = fitted(full, box);
    // The PNG and JPEG readers scale while they decode, row by row.
    if (target != full)
        reader.setScaledSize(target);
    return reader.read();
}

void ThumbnailCache::start(ThumbnailResponse *response)
{
    const QString key = response->id() + QLatin1Char('@') + QString::number(response->requested().width()) +
        QLatin1Char('x') + QString::number(response->requested().height());
    if (const QImage *hit = m_cache.object(key)) {
        response->finish(*hit);
        return;
    }
    const QUuid id = QUuid::fromString(response->id().section(QLatin1Char('/'), 0, 0));
    const QuestionRecord *q = m_store && !id.isNull() ? m_store->question(id) : nullptr;
    if (!q || !q->hasImage() || response->cancelled()) {
        response->finish({});
        return;
    }
    // A stored image is read by the worker; one still only in memory is shared with it.
    const QString path = q->imageFilePath();
    const QByteArray bytes = path.isEmpty() ? q->imageData().value_or(QByteArray()) : QByteArray();
    QPointer<ThumbnailCache> self(this);
    m_pool.start([this, self, response, key, path, bytes] {
        if (response->cancelled()) {
            response->finish({});
            return;
        }
        ++m_reads;
        QImage image = decode(path, bytes, response->requested());
        if (!image.isNull()) {
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QMetaObject::invokeMethod(
                this,
                [self, key, image] {
                    if (self)
                        self->m_cache.insert(key, new QImage(image),
                                             int(std::max<qsizetype>(1, image.sizeInBytes() / 1024)));
                },
                Qt::QueuedConnection);
        }
        response->finish(std::move(image));
    });
}
