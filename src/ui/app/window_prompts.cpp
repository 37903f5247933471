/*
 * Shows message bars, questions, outcomes and progress over one window without blocking the event
 * loop. The message bar is a single widget, made on first use and reused; a timer hides it and an
 * event filter keeps it in place when the window is resized. confirm() and inform() build a
 * dialog, open it and suspend until it finishes, while showProgress() hands back an object whose
 * lifetime is the dialog's time on screen. The window owns all these widgets and may go first, so
 * each entry point checks that it still exists.
 */
#include "ui/app/window_prompts.h"

#include "ui/app/busy_indicator.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QColor kRedAccent(0xD3, 0x2F, 0x2F);

// The rounded bar at the bottom of the window: dark in both themes, as message bars are.
class MessageBar final : public QWidget {
public:
    explicit MessageBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("MessageBar"));
        // Clicks go through the bar to the page beneath, so a message never blocks a button it
        // covers.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Read when painting. Setting it does not repaint, so showMessage() calls update() afterwards.
    MessageTone tone = MessageTone::plain;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tone == MessageTone::alert ? kRedAccent : QColor(0x32, 0x37, 0x3F));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The icon above an outcome's text, drawn at 48 px in its colour.
class OutcomeIconView final : public QWidget {
public:
    OutcomeIconView(OutcomeIcon icon, QWidget* parent) : QWidget(parent), m_icon(icon) {
        setFixedSize(48, 48);
        // The picture is only painted, so the name is what a screen reader has to tell the
        // outcomes apart.
        switch (icon) {
        case OutcomeIcon::success:
            setAccessibleName(QStringLiteral("Success"));
            break;
        case OutcomeIcon::warning:
            setAccessibleName(QStringLiteral("Warning"));
            break;
        case OutcomeIcon::failure:
            setAccessibleName(QStringLiteral("Error"));
            break;
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes below use a 24 by 24 grid. At 48 px the scale is 2, so the 2.2 wide stroke
        // comes out 4.4 px wide.
        p.scale(width() / 24.0, height() / 24.0);
        QPen stroke(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        switch (m_icon) {
        case OutcomeIcon::success:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x2E, 0x7D, 0x32));
            p.drawEllipse(QRectF(2, 2, 20, 20));
            p.setPen(stroke);
            p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
            break;
        case OutcomeIcon::warning: {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xF5, 0x7C, 0x00));
            QPainterPath triangle;
            triangle.moveTo(12, 2.5);
            triangle.lineTo(22.5, 21);
            triangle.lineTo(1.5, 21);
            triangle.closeSubpath();
            p.drawPath(triangle);
            p.setPen(stroke);
            p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
            // With a round cap a single point becomes a dot as wide as the pen: the dot of the
            // exclamation mark.
            p.drawPoint(QPointF(12, 18));
            break;
        }
        case OutcomeIcon::failure:
            p.setPen(Qt::NoPen);
            p.setBrush(kRedAccent);
            p.drawEllipse(QRectF(2, 2, 20, 20));
            p.setPen(stroke);
            p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
            p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
            break;
        }
    }

private:
    OutcomeIcon m_icon;
};

// A progress dialog: Escape and the window's close button do nothing.
class ProgressDialogView final : public QDialog {
public:
    using QDialog::QDialog;
    // QDialog sends both Escape and a close request through reject(), so an empty override stops
    // the two at once. The dialog then ends only through the WidgetProgress that holds it.
    void reject() override {}
};

// The caller's hold on a progress dialog: destroying it takes the dialog down. The pointer is
// guarded because the parent window may already have deleted the dialog, and it may be null from
// the start.
class WidgetProgress final : public ProgressDialog {
public:
    explicit WidgetProgress(QDialog* dialog) : m_dialog(dialog) {}
    ~WidgetProgress() override {
        if (m_dialog) {
            m_dialog->hide();
            // The dialog disappears at once but is deleted from the event loop, so an event of its
            // own that is still being handled does not lose its object.
            m_dialog->deleteLater();
        }
    }

private:
    QPointer<QDialog> m_dialog;
};

QDialog* makeDialog(QWidget* window, const QString& title) {
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("PromptDialog"));
    dialog->setWindowTitle(title.isEmpty() ? QStringLiteral("Zelvion-BMS Monitor") : title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumWidth(320);
    return dialog;
}

QLabel* makeText(const QString& text, QWidget* parent, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    // Plain text keeps characters such as < in a message from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    label->setMaximumWidth(420);
    return label;
}

QPushButton* makeButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumWidth(88);
    return button;
}

} // namespace

WindowPrompts::WindowPrompts(QWidget* window) : m_window(window) {
    window->installEventFilter(this);
}

WindowPrompts::~WindowPrompts() {
    // The bar is a child of the window and dies with it. m_bar is a plain pointer that would then
    // dangle, so it is deleted only while the window lives.
    if (m_window)
        delete m_bar;
}

// Visibility counts the parents too: while the window is hidden this returns null, even if the
// bar's time has not run out.
QWidget* WindowPrompts::messageBar() const {
    return m_bar && m_bar->isVisible() ? m_bar : nullptr;
}

void WindowPrompts::showMessage(QString text, std::chrono::milliseconds duration, MessageTone tone) {
    if (!m_window)
        return;
    // Built once; later messages replace the text and tone of the same bar, so there is no queue
    // and the newest message wins.
    if (!m_bar) {
        auto* bar = new MessageBar(m_window);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 12, 16, 12);
        m_barText = new QLabel(bar);
        m_barText->setObjectName(QStringLiteral("MessageBarText"));
        m_barText->setWordWrap(true);
        m_barText->setTextFormat(Qt::PlainText);
        QPalette p = m_barText->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        m_barText->setPalette(p);
        row->addWidget(m_barText);
        m_bar = bar;
        m_barTimer = new QTimer(this);
        m_barTimer->setSingleShot(true);
        connect(m_barTimer, &QTimer::timeout, this, [this] {
            if (m_bar)
                m_bar->hide();
        });
    }
    static_cast<MessageBar*>(m_bar)->tone = tone;
    m_barText->setText(text);
    m_barText->setAccessibleName(text);
    m_bar->setAccessibleName(text);
    // Placed after the text is set, because the wrapped text decides the bar's height.
    placeMessageBar();
    m_bar->show();
    m_bar->raise();
    m_bar->update();
    // Starting a running timer restarts it, so a new message gets its full duration and not what
    // was left of the previous one.
    m_barTimer->start(duration);
}

void WindowPrompts::placeMessageBar() {
    if (!m_bar || !m_window)
        return;
    const int margin = 16;
    // A window 1000 wide gives min(968, 640) = 640 and a left edge at 180; one 500 wide gives 468
    // and a left edge at 16, the margin.
    const int width = std::min(m_window->width() - 2 * margin, 640);
    // heightForWidth() returns -1 when a layout's height does not depend on its width; the size
    // hint serves then.
    const int height = m_bar->layout()->heightForWidth(width) > 0 ? m_bar->layout()->heightForWidth(width)
                                                                  : m_bar->sizeHint().height();
    m_bar->setGeometry((m_window->width() - width) / 2, m_window->height() - height - margin, width, height);
}

bool WindowPrompts::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize)
        placeMessageBar();
    return QObject::eventFilter(watched, event);
}

// The answer is true only when the yes button was clicked. Escape, closing the dialog and a
// missing window all give false. The strings are taken by value so that they live in the
// coroutine's frame across the wait.
QCoro::Task<bool> WindowPrompts::confirm(QString title, QString text, QString yes, QString no) {
    if (!m_window)
        co_return false;
    QPointer<QDialog> dialog = makeDialog(m_window, title);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* heading = makeText(title, dialog, Qt::AlignLeft);
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.25);
    heading->setFont(f);
    column->addWidget(heading);
    column->addWidget(makeText(text, dialog, Qt::AlignLeft));
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* noButton = makeButton(no, dialog);
    QPushButton* yesButton = makeButton(yes, dialog);
    QPalette red = yesButton->palette();
    red.setColor(QPalette::ButtonText, kRedAccent);
    yesButton->setPalette(red);
    // The harmless answer is the one Enter gives.
    noButton->setDefault(true);
    row->addWidget(noButton);
    row->addWidget(yesButton);
    column->addLayout(row);
    connect(noButton, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(yesButton, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    // open() has returned at once, so the coroutine suspends here and the application keeps
    // running. The window can delete the dialog meanwhile, hence the guarded pointer and the test
    // before deleteLater().
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// Closing the dialog or pressing Escape ends the wait just as the button does, as the result is
// not looked at.
QCoro::Task<> WindowPrompts::inform(OutcomeIcon icon, QString text, QString button) {
    if (!m_window)
        co_return;
    QPointer<QDialog> dialog = makeDialog(m_window, QString());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    column->addWidget(new OutcomeIconView(icon, dialog), 0, Qt::AlignHCenter);
    column->addWidget(makeText(text, dialog, Qt::AlignCenter), 0, Qt::AlignHCenter);
    QPushButton* ok = makeButton(button, dialog);
    ok->setDefault(true);
    column->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
}

// The result is never null: without a window the caller gets an object that holds no dialog. It
// must be kept for as long as the work lasts, since dropping it closes the dialog straight away.
std::unique_ptr<ProgressDialog> WindowPrompts::showProgress(QString text) {
    if (!m_window)
        return std::make_unique<WidgetProgress>(nullptr);
    auto* dialog = new ProgressDialogView(m_window);
    dialog->setObjectName(QStringLiteral("ProgressDialog"));
    dialog->setWindowTitle(QStringLiteral("Zelvion-BMS Monitor"));
    dialog->setWindowModality(Qt::WindowModal);
    // Done before open(), because changing the flags of a visible window hides it.
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowCloseButtonHint);
    dialog->setMinimumWidth(280);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new BusyIndicator(36, dialog), 0, Qt::AlignHCenter);
    column->addWidget(makeText(text, dialog, Qt::AlignCenter), 0, Qt::AlignHCenter);
    dialog->open();
    return std::make_unique<WidgetProgress>(dialog);
}
