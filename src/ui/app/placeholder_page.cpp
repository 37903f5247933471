/*
 * Stacks an app bar over a centred, wrapping note that fills the rest of the page.
 */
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
    // The bar asks canPop() while it is built, so under StackNavigator it fits this page's coming
    // place and not the page still showing.
    layout->addWidget(AppBar::withWayBack(title, navigator, this));
    auto* label = new QLabel(note, this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("PlaceholderNote"));
    layout->addWidget(label, 1);
}
