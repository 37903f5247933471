#include "ui/history/history_view.h"

#include "core/platform/logging.h"

#include <QCoreApplication>
#include <QLibrary>

namespace {

HistoryView::Factory g_factory = nullptr;

// Loads the chart module from the program's private library folder (the same place relative to
// the program in the build tree and once installed); its registration sets g_factory.
void loadChartModule() {
    static bool tried = false;
    if (tried || g_factory)
        return;
    tried = true;
    const QString file =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(ZELVION_CHART_MODULE_PATH);
    QLibrary module(file);
    if (!module.load()) {
        ZLOG(lcApp,
             QStringLiteral("[History] The history charts cannot be shown: %1").arg(module.errorString()));
        return;
    }
    if (!g_factory)
        ZLOG(lcApp,
             QStringLiteral("[History] The history charts cannot be shown: %1 has no charts.").arg(file));
}

} // namespace

bool HistoryView::registerFactory(Factory factory) {
    g_factory = factory;
    return true;
}

HistoryView* HistoryView::create(const QString& historyPath, QWidget* parent) {
    loadChartModule();
    return g_factory ? g_factory(historyPath, parent) : nullptr;
}
