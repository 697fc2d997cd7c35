#include "app/shell/QNBUpdateCheck.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QVariantMap>

#include <atomic>

#include "media/QNBURLDownload.h"
#include "platform/MainThreadExecutor.h"
#include "platform/PropertyList.h"

struct QNBUpdateCheck::Shared {
    std::atomic<bool> alive{true};
};

QNBUpdateCheck::Outcome QNBUpdateCheck::Evaluate(const std::optional<QByteArray>& list,
                                                 const std::string& runningVersion)
{
    Outcome outcome;
    const std::optional<QVariant> root = list ? PropertyList::Parse(*list) : std::nullopt;
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return outcome;
    const QVariantMap dictionary = root->toMap();
    const QVariant offered = dictionary.value("Quenby");
    if (offered.typeId() != QMetaType::QString)
        return outcome;
    outcome.offeredVersion = offered.toString().toStdString();
    if (outcome.offeredVersion == runningVersion) {
        outcome.kind = Outcome::kUpToDate;
        return outcome;
    }
    outcome.kind = Outcome::kNewVersion;
    const QVariant prompt = dictionary.value("QuenbyPrompt");
    if (prompt.typeId() == QMetaType::QString && !prompt.toString().isEmpty())
        outcome.prompt = prompt.toString().toStdString();
    return outcome;
}

QNBUpdateCheck::QNBUpdateCheck(const std::string& url, std::string runningVersion,
                               std::function<void(const Outcome&)> done, const std::string& caFile)
    : mShared(std::make_shared<Shared>())
{
    QNBURLDownload::Options options;
    options.maxBytes = kMaxListBytes;
    options.connectTimeoutSeconds = 15;
    options.stallTimeoutSeconds = 15;
    options.totalTimeoutSeconds = 60;
    options.httpsOnly = true;
    options.caFile = caFile;
    QNBURLDownload::Callbacks callbacks;
    callbacks.didFinish = [shared = mShared, version = std::move(runningVersion),
                           done = std::move(done)](const QNBDownloadResult& result) {
        std::optional<QByteArray> list;
        if (!result.error)
            list = QByteArray(reinterpret_cast<const char*>(result.data.data()), qsizetype(result.data.size()));
        const Outcome outcome = Evaluate(list, version);
        PostQueued(QCoreApplication::instance(), [shared, done, outcome] {
            if (shared->alive)
                done(outcome);
        });
    };
    mDownload = std::make_unique<QNBURLDownload>(url, options, std::move(callbacks));
}

QNBUpdateCheck::~QNBUpdateCheck()
{
    mShared->alive = false;
    mDownload->Cancel();
    mDownload.reset();
}
