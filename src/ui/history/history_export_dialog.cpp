/*
 * Puts widgets over a HistoryExportState and keeps the two in step. A choice made in a widget goes
 * to the state, the state's changed signal calls refresh(), and refresh() writes the state back
 * into the widgets along with the row count or the problem. Date edits take a detour through a
 * short timer, which exportNow() cuts short so that the file matches the dates on screen. A
 * finished export emits exported() and closes the dialog; a cancelled or failed one leaves it
 * open.
 */
#include "ui/history/history_export_dialog.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

using history::ExportContent;
using history::Tier;

namespace {
// The order here is the order in the combo box. Each item carries its enum value as data, so
// entries can be reordered without touching the code that reads the selection.
constexpr Tier kTiers[] = {Tier::raw, Tier::minute, Tier::quarter};
constexpr ExportContent kContents[] = {ExportContent::readings, ExportContent::daily};

QDateTimeEdit* dateTimeEdit(const QString& name, QWidget* parent) {
    auto* edit = new QDateTimeEdit(parent);
    edit->setObjectName(name);
    edit->setCalendarPopup(true);
    edit->setTimeSpec(Qt::LocalTime);
    edit->setDisplayFormat(QLocale().dateTimeFormat(QLocale::ShortFormat));
    return edit;
}
} // namespace

HistoryExportDialog::HistoryExportDialog(history::HistoryExportState* state, QWidget* parent)
    : QDialog(parent), m_state(state) {
    // The dialog becomes the state's QObject parent and deletes it with itself, so the caller must
    // pass a non-null state and not delete it afterwards.
    m_state->setParent(this);
    setObjectName(QStringLiteral("HistoryExportDialog"));
    setWindowTitle(QStringLiteral("Export history of battery %1").arg(m_state->uniqueCode()));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_from = dateTimeEdit(QStringLiteral("HistoryExportFrom"), this);
    m_to = dateTimeEdit(QStringLiteral("HistoryExportTo"), this);
    m_content = new QComboBox(this);
    m_content->setObjectName(QStringLiteral("HistoryExportContent"));
    // The items start without text; refresh() asks the state for the labels, so they can change
    // with it.
    for (ExportContent c : kContents)
        m_content->addItem(QString(), int(c));
    m_tier = new QComboBox(this);
    m_tier->setObjectName(QStringLiteral("HistoryExportTier"));
    for (Tier t : kTiers)
        m_tier->addItem(QString(), int(t));
    form->addRow(QStringLiteral("Export"), m_content);
    form->addRow(QStringLiteral("From"), m_from);
    form->addRow(QStringLiteral("To"), m_to);
    form->addRow(QStringLiteral("Resolution"), m_tier);
    layout->addLayout(form);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("HistoryExportMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_message);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_accept = buttons->addButton(QStringLiteral("Export…"), QDialogButtonBox::AcceptRole);
    m_accept->setObjectName(QStringLiteral("HistoryExportAccept"));
    m_accept->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &HistoryExportDialog::exportNow);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Counting a long span reads it whole: the edits are handed on once the user pauses, not at
    // every step of a spin.
    m_settle = new QTimer(this);
    // Starting a running timer restarts it, so the span is applied 250 ms after the last edit:
    // changes at 0, 100 and 200 ms lead to one applySpan() at about 450 ms.
    m_settle->setSingleShot(true);
    m_settle->setInterval(250);
    connect(m_settle, &QTimer::timeout, this, &HistoryExportDialog::applySpan);
    connect(m_from, &QDateTimeEdit::dateTimeChanged, m_settle, qOverload<>(&QTimer::start));
    connect(m_to, &QDateTimeEdit::dateTimeChanged, m_settle, qOverload<>(&QTimer::start));
    // Connected only after the combo boxes are filled: adding the first item already changes the
    // current index, which would otherwise write that item into the state and override its own
    // choice.
    connect(m_content, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_state->setContent(ExportContent(m_content->itemData(index).toInt())); });
    connect(m_tier, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_state->setTier(Tier(m_tier->itemData(index).toInt())); });
    // An export error belongs to the choice that caused it, so a change of the state drops it
    // before the message is rebuilt.
    connect(m_state, &history::HistoryExportState::changed, this, [this] {
        m_failure.clear();
        refresh();
    });

    // The default picker; getSaveFileName returns an empty string when the user cancels, which
    // exportNow() takes as no export.
    m_pickPath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export history"), suggested,
                                            QStringLiteral("CSV files (*.csv)"));
    };
    refresh();
    setMinimumWidth(420);
}

void HistoryExportDialog::refresh() {
    {
        // With signals blocked until the end of this scope, writing the state into the widgets
        // neither restarts the timer nor calls the state's setters again, which would loop back
        // here through changed.
        const QSignalBlocker blockFrom(m_from), blockTo(m_to), blockContent(m_content), blockTier(m_tier);
        m_from->setDateTime(m_state->from().toLocalTime());
        m_to->setDateTime(m_state->to().toLocalTime());
        for (int i = 0; i < m_tier->count(); ++i)
            m_tier->setItemText(i, m_state->tierLabel(Tier(m_tier->itemData(i).toInt())));
        // Looked up by the stored enum value, not by position, so it holds whatever the order of
        // the items.
        m_tier->setCurrentIndex(m_tier->findData(int(m_state->tier())));
        for (int i = 0; i < m_content->count(); ++i)
            m_content->setItemText(i, m_state->contentLabel(ExportContent(m_content->itemData(i).toInt())));
        m_content->setCurrentIndex(m_content->findData(int(m_state->content())));
    }
    // The daily table has one row per day, whatever the resolution.
    m_tier->setEnabled(m_state->content() == ExportContent::readings);
    const QString problem = m_state->problem();
    QString text;
    bool bad = true;
    // The last write error comes first, then the state's own problem; the row count shows only
    // when there is neither.
    if (!m_failure.isEmpty())
        text = m_failure;
    else if (!problem.isEmpty())
        text = problem;
    else {
        // The number is grouped as the user's locale does it, for example 12,500 in US English.
        const qint64 rows = m_state->rowsToWrite();
        text = rows == 1 ? QStringLiteral("1 row will be written.")
                         : QStringLiteral("%1 rows will be written.").arg(QLocale().toString(rows));
        bad = false;
    }
    m_message->setText(text);
    // A problem in red; otherwise the dialog's own text colour, which follows a change of theme.
    QPalette p;
    if (bad)
        p.setColor(QPalette::WindowText, QColor(0xd3, 0x2f, 0x2f));
    m_message->setPalette(p);
    // Depends on the state's problem alone: after a failed write the button stays enabled, so the
    // user can try again or pick another file.
    m_accept->setEnabled(problem.isEmpty());
}

QString HistoryExportDialog::messageText() const {
    return m_message->text();
}

void HistoryExportDialog::applySpan() {
    // Stopped because exportNow() also calls this directly; a timer left running would apply the
    // same span a second time.
    m_settle->stop();
    m_state->setSpan(m_from->dateTime(), m_to->dateTime());
}

void HistoryExportDialog::exportNow() {
    // Pressing Export within 250 ms of a date edit would otherwise write the span from before that
    // edit.
    if (m_settle->isActive())
        applySpan();
    // Asked again after the pending span is applied, since the button's enabled state may still
    // reflect the previous one.
    if (!m_state->canExport())
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Both an unset picker and an empty answer end here without an error, and the dialog stays
    // open.
    const QString path = m_pickPath ? m_pickPath(m_state->suggestedPath(folder)) : QString();
    if (path.isEmpty())
        return;
    const Result<qint64> written = m_state->exportTo(path);
    // The error is stored before refresh(), which then shows it in red; the dialog stays open.
    if (!written) {
        m_failure = written.error();
        refresh();
        return;
    }
    // Emitted before accept(), so listeners learn the path and row count ahead of the dialog's
    // finishing signals.
    Q_EMIT exported(path, *written);
    accept();
}
