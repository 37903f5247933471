#include "app/placeholder_page.h"

#include "app/app_bar.h"
#include "app/icons.h"
#include "platform/navigator.h"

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
    QToolButton* back =
        bar->setLeading(Icons::home(Qt::white), QStringLiteral("Back"), QStringLiteral("BackButton"));
    back->setText(QStringLiteral("←"));
    back->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont f = back->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    back->setFont(f);
    connect(back, &QToolButton::clicked, this, [&navigator] { navigator.pop(); });
    layout->addWidget(bar);
    auto* label = new QLabel(note, this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("PlaceholderNote"));
    layout->addWidget(label, 1);
}
