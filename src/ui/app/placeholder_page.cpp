#include "ui/app/placeholder_page.h"

#include "core/platform/navigator.h"
#include "ui/app/app_bar.h"
#include "ui/app/icons.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString& title, const QString& note, Navigator& navigator,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("PlaceholderPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new AppBar(title, this);
    // Back when there is a screen to go back to; otherwise Home opens a fresh dashboard.
    const bool canGoBack = navigator.canPop();
    QToolButton* leading =
        canGoBack
            ? bar->setLeading(Icons::back(Qt::white), QStringLiteral("Back"), QStringLiteral("BackButton"))
            : bar->setLeading(Icons::home(Qt::white), QStringLiteral("Home"), QStringLiteral("HomeButton"));
    connect(leading, &QToolButton::clicked, this, [&navigator, canGoBack] {
        if (canGoBack)
            navigator.pop();
        else
            navigator.replace(PageRequest::route(QStringLiteral("/")));
    });
    layout->addWidget(bar);
    auto* label = new QLabel(note, this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("PlaceholderNote"));
    layout->addWidget(label, 1);
}
