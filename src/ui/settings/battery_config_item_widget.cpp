#include "ui/settings/battery_config_item_widget.h"

#include "core/platform/user_prompts.h"
#include "ui/widgets/form_widgets.h"

#include <QButtonGroup>
#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kDnsHint = QStringLiteral("e.g., https://mybattery.duckdns.org");

// The grey grip of a collapsed editor, pressed to drag the battery to another place.
class DragGrip final : public QWidget {
public:
    explicit DragGrip(QWidget* parent) : QWidget(parent) {
        setFixedSize(20, 24);
        setCursor(Qt::OpenHandCursor);
        setToolTip(QStringLiteral("drag to reorder"));
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::PlaceholderText));
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawEllipse(QPointF(6.5 + col * 7, 6 + row * 6), 1.8, 1.8);
    }
};

// Settles a code check once: by its result or by the editor's time limit, whichever comes first.
class ValidationRace final : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    bool result = false;
    bool timedOut = false;
    void settle(bool value, bool late) {
        if (settled)
            return;
        settled = true;
        result = value;
        timedOut = late;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();
};

// Awaits the check and settles the race; the check goes on after the limit and still updates the
// settings screen's record.
QCoro::Task<> runCheck(std::shared_ptr<ValidationRace> race, BatteryConfigItemWidget::ValidateCode check,
                       QString code) {
    const bool valid = co_await check(code);
    race->settle(valid, false);
}

QPushButton* button(const QString& text, QWidget* parent, const QColor& accent = QColor()) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumWidth(84);
    if (accent.isValid()) {
        QPalette p = b->palette();
        p.setColor(QPalette::ButtonText, accent);
        b->setPalette(p);
    }
    return b;
}

QLineEdit* input(const QString& hint, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(hint);
    edit->setAccessibleName(hint);
    edit->setMinimumHeight(32);
    return edit;
}

// Green at 5 % over the input's own background while its value is locked in.
void markLocked(QLineEdit* edit, bool locked) {
    QPalette p = edit->parentWidget()->palette();
    if (locked) {
        QColor base = p.color(QPalette::Base);
        const QColor g = settingsUi::kGreen;
        base = QColor::fromRgbF(base.redF() * 0.95f + g.redF() * 0.05f,
                                base.greenF() * 0.95f + g.greenF() * 0.05f,
                                base.blueF() * 0.95f + g.blueF() * 0.05f);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::Disabled, QPalette::Base, base);
        p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    }
    edit->setPalette(p);
}

} // namespace

BatteryConfigItemWidget::BatteryConfigItemWidget(const BatteryConfig& config, int index, UserPrompts& prompts,
                                                 QWidget* parent)
    : QWidget(parent), m_config(config), m_index(index), m_prompts(prompts),
      m_isCodeValidated(config.isSaved), m_isIdSaved(!config.batteryId.isEmpty()),
      m_selectedMethod(config.connectionMethod), m_isEditingDns(!config.dnsSaved || config.dnsUrl.isEmpty()),
      m_isExpanded(!config.isSaved && config.uniqueCode.isEmpty() && config.batteryId.isEmpty()) {
    setObjectName(QStringLiteral("BatteryConfigItemWidget"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 8, 6);
    column->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_handle = new DragGrip(this);
    titleRow->addWidget(m_handle);
    m_title = new QLabel(this);
    QFont f = m_title->font();
    f.setBold(true);
    m_title->setFont(f);
    m_title->setMinimumWidth(40);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(m_title, 1);
    m_arrow = new QToolButton(this);
    m_arrow->setAutoRaise(true);
    m_arrow->setCursor(Qt::PointingHandCursor);
    m_arrow->setIconSize(QSize(20, 20));
    connect(m_arrow, &QToolButton::clicked, this, [this] { setExpanded(!m_isExpanded); });
    titleRow->addWidget(m_arrow);
    column->addLayout(titleRow);

    m_body = new QWidget(this);
    column->addWidget(m_body);
    buildBody();
    m_uniqueCodeInput->setText(config.uniqueCode);
    m_batteryIdInput->setText(config.batteryId);
    m_dnsUrlInput->setText(config.dnsUrl);
    refresh();

    if (m_isExpanded) {
        QTimer::singleShot(0, this, [this] {
            if (m_hasScrolledIntoView || !isVisible())
                return;
            m_hasScrolledIntoView = true;
            Q_EMIT scrollIntoViewRequested(this);
        });
    }
}

BatteryConfigItemWidget::~BatteryConfigItemWidget() = default;

QWidget* BatteryConfigItemWidget::dragHandle() const {
    return m_handle;
}

void BatteryConfigItemWidget::buildBody() {
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(8);

    column->addWidget(settingsUi::heading(QStringLiteral("Battery Identification code"), m_body));
    auto* codeRow = new QHBoxLayout;
    m_uniqueCodeInput = input(QStringLiteral("Enter Battery code"), m_body);
    m_codeButton = button(QStringLiteral("Validate"), m_body);
    m_clearButton = button(QStringLiteral("Clear"), m_body, settingsUi::kRed);
    codeRow->addWidget(m_uniqueCodeInput, 1);
    codeRow->addWidget(m_codeButton);
    codeRow->addWidget(m_clearButton);
    column->addLayout(codeRow);
    m_codeValidated = new BadgeLine(BadgeLine::Kind::check, QStringLiteral("Code Validated"), m_body);
    m_codeNotValidated =
        new BadgeLine(BadgeLine::Kind::warning, QStringLiteral("Code not validated"), m_body);
    column->addWidget(m_codeValidated);
    column->addWidget(m_codeNotValidated);

    column->addSpacing(4);
    column->addWidget(settingsUi::heading(QStringLiteral("Battery ID (Optional)"), m_body));
    auto* idRow = new QHBoxLayout;
    m_batteryIdInput = input(QString(), m_body);
    m_idButton = button(QStringLiteral("Save"), m_body);
    idRow->addWidget(m_batteryIdInput, 1);
    idRow->addWidget(m_idButton);
    column->addLayout(idRow);
    m_idSaved = new BadgeLine(BadgeLine::Kind::check, QStringLiteral("ID Saved"), m_body);
    m_idRequires = new BadgeLine(BadgeLine::Kind::info,
                                 QStringLiteral("Requires Valid Code or Saved Custom DNS"), m_body);
    column->addWidget(m_idSaved);
    column->addWidget(m_idRequires);

    column->addSpacing(4);
    column->addWidget(settingsUi::heading(QStringLiteral("Connection Method"), m_body));
    m_directRadio = new QRadioButton(QStringLiteral("Direct Server Connection"), m_body);
    m_dnsRadio = new QRadioButton(QStringLiteral("Custom DNS"), m_body);
    m_directRadio->setAccessibleName(m_directRadio->text());
    m_dnsRadio->setAccessibleName(m_dnsRadio->text());
    auto* group = new QButtonGroup(m_body);
    group->addButton(m_directRadio);
    group->addButton(m_dnsRadio);
    column->addWidget(m_directRadio, 0, Qt::AlignLeft);
    column->addWidget(m_dnsRadio, 0, Qt::AlignLeft);

    m_dnsSection = new QWidget(m_body);
    auto* dns = new QVBoxLayout(m_dnsSection);
    dns->setContentsMargins(0, 0, 0, 0);
    dns->setSpacing(8);
    dns->addWidget(settingsUi::note(
        QStringLiteral(
            "Use a dynamic DNS (No\u2011IP, DuckDNS, etc.) to reach your module directly and fetch "
            "data faster. Port\u2011forwarding required."),
        m_dnsSection, true));
    dns->addWidget(settingsUi::heading(QStringLiteral("DNS Server URL"), m_dnsSection));
    auto* dnsRow = new QHBoxLayout;
    m_dnsUrlInput = input(kDnsHint, m_dnsSection);
    m_dnsSaveButton = button(QStringLiteral("Save"), m_dnsSection);
    m_dnsCancelButton = button(QStringLiteral("Cancel"), m_dnsSection);
    m_dnsEditButton = button(QStringLiteral("Edit"), m_dnsSection);
    dnsRow->addWidget(m_dnsUrlInput, 1);
    dnsRow->addWidget(m_dnsSaveButton);
    dnsRow->addWidget(m_dnsCancelButton);
    dnsRow->addWidget(m_dnsEditButton);
    dns->addLayout(dnsRow);
    m_dnsSaved = new BadgeLine(BadgeLine::Kind::check, QStringLiteral("DNS Saved"), m_dnsSection);
    dns->addWidget(m_dnsSaved);
    column->addWidget(m_dnsSection);

    auto* line = new QFrame(m_body);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Midlight);
    column->addWidget(line);
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch();
    QPushButton* deleteButton = button(QStringLiteral("Delete Battery"), m_body, settingsUi::kRed);
    deleteButton->setFlat(true);
    deleteRow->addWidget(deleteButton);
    column->addLayout(deleteRow);

    connect(m_uniqueCodeInput, &QLineEdit::textEdited, this, [this] {
        if (m_uniqueCodeInput->text().trimmed().isEmpty() && m_isCodeValidated)
            m_isCodeValidated = false;
        refresh();
    });
    connect(m_batteryIdInput, &QLineEdit::textEdited, this, [this] {
        if (m_batteryIdInput->text().trimmed().isEmpty() && m_isIdSaved)
            m_isIdSaved = false;
        refresh();
    });
    connect(m_dnsUrlInput, &QLineEdit::textEdited, this, [this] { refresh(); });
    connect(m_codeButton, &QPushButton::clicked, this, [this] {
        if (!m_isCodeValidated || m_isEditingCode) {
            handleValidateUniqueCode();
        } else {
            m_isEditingCode = true;
            refresh();
            m_uniqueCodeInput->setFocus();
        }
    });
    connect(m_uniqueCodeInput, &QLineEdit::returnPressed, m_codeButton, &QPushButton::click);
    connect(m_clearButton, &QPushButton::clicked, this, [this] { confirmClearUniqueCode(); });
    connect(m_idButton, &QPushButton::clicked, this, [this] {
        if (!m_isIdSaved || m_isEditingId) {
            handleSaveBatteryId();
        } else {
            m_isEditingId = true;
            refresh();
            m_batteryIdInput->setFocus();
        }
    });
    connect(m_batteryIdInput, &QLineEdit::returnPressed, this, [this] {
        if (m_idButton->isEnabled())
            m_idButton->click();
    });
    // A method is chosen when its radio becomes the checked one: by a click, the keyboard, or a
    // screen reader's toggle action (which does not click). refresh() sets them without signals.
    connect(m_directRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            chooseMethod(ConnectionMethod::directServer);
    });
    connect(m_dnsRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            chooseMethod(ConnectionMethod::customDNS);
    });
    connect(m_dnsSaveButton, &QPushButton::clicked, this, &BatteryConfigItemWidget::handleSaveDnsUrl);
    connect(m_dnsUrlInput, &QLineEdit::returnPressed, this, [this] {
        if (m_dnsSaveButton->isVisible() && m_dnsSaveButton->isEnabled())
            handleSaveDnsUrl();
    });
    connect(m_dnsCancelButton, &QPushButton::clicked, this, &BatteryConfigItemWidget::cancelDnsEdit);
    connect(m_dnsEditButton, &QPushButton::clicked, this, [this] {
        m_isEditingDns = true;
        refresh();
        m_dnsUrlInput->setFocus();
    });
    connect(deleteButton, &QPushButton::clicked, this, [this] { confirmDelete(); });

    const QList<QWidget*> order{m_uniqueCodeInput, m_codeButton,      m_clearButton,   m_batteryIdInput,
                                m_idButton,        m_directRadio,     m_dnsRadio,      m_dnsUrlInput,
                                m_dnsSaveButton,   m_dnsCancelButton, m_dnsEditButton, deleteButton};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void BatteryConfigItemWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(palette().color(QPalette::AlternateBase));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void BatteryConfigItemWidget::changeEvent(QEvent* event) {
    // The arrow and the locked inputs are drawn from the palette.
    if (event->type() == QEvent::PaletteChange && m_dnsSaved)
        refresh();
    QWidget::changeEvent(event);
}

void BatteryConfigItemWidget::setIndex(int index) {
    if (index == m_index)
        return;
    m_index = index;
    refresh();
}

bool BatteryConfigItemWidget::isDnsConfigSaved() const {
    return m_selectedMethod == ConnectionMethod::customDNS && !m_isEditingDns &&
           !m_dnsUrlInput->text().trimmed().isEmpty();
}

bool BatteryConfigItemWidget::canSetId() const {
    return m_isCodeValidated || isDnsConfigSaved();
}

void BatteryConfigItemWidget::setExpanded(bool expanded) {
    m_isExpanded = expanded;
    refresh();
}

void BatteryConfigItemWidget::refresh() {
    QString title = QStringLiteral("Battery %1").arg(m_index + 1);
    if (m_isIdSaved && !m_isEditingId)
        title += QStringLiteral(" - %1").arg(m_batteryIdInput->text().trimmed());
    m_title->setText(title);
    m_title->setAccessibleName(title);
    m_title->setToolTip(title);
    m_handle->setVisible(!m_isExpanded);
    m_arrow->setIcon(settingsUi::chevron(palette().color(QPalette::Text), m_isExpanded));
    m_arrow->setToolTip(QStringLiteral("%1 %2").arg(
        m_isExpanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"), title));
    m_arrow->setAccessibleName(m_arrow->toolTip());
    m_body->setVisible(m_isExpanded);

    const bool codeLocked = m_isCodeValidated && !m_isEditingCode;
    m_uniqueCodeInput->setEnabled(!codeLocked);
    markLocked(m_uniqueCodeInput, codeLocked);
    m_codeButton->setText(codeLocked ? QStringLiteral("Edit") : QStringLiteral("Validate"));
    m_codeButton->setAccessibleName(m_codeButton->text());
    m_clearButton->setVisible(codeLocked);
    m_codeValidated->setVisible(codeLocked);
    m_codeNotValidated->setVisible(!m_isCodeValidated && !m_uniqueCodeInput->text().trimmed().isEmpty() &&
                                   !m_isEditingCode);

    const bool idAllowed = canSetId();
    const bool idLocked = m_isIdSaved && !m_isEditingId;
    const QString idHint = idAllowed ? QStringLiteral("e.g., My Home Battery")
                                     : QStringLiteral("Validate Code or Save DNS to enable");
    m_batteryIdInput->setPlaceholderText(idHint);
    m_batteryIdInput->setAccessibleName(QStringLiteral("Battery ID (Optional)"));
    m_batteryIdInput->setAccessibleDescription(idHint);
    m_batteryIdInput->setEnabled(idAllowed && !idLocked);
    markLocked(m_batteryIdInput, idLocked);
    m_idButton->setText(idLocked ? QStringLiteral("Edit") : QStringLiteral("Save"));
    m_idButton->setAccessibleName(m_idButton->text());
    m_idButton->setEnabled(idLocked || !m_batteryIdInput->text().trimmed().isEmpty());
    m_idSaved->setVisible(idLocked);
    m_idRequires->setVisible(!idAllowed);

    m_uniqueCodeInput->setAccessibleName(QStringLiteral("Battery Identification code"));
    m_uniqueCodeInput->setAccessibleDescription(m_uniqueCodeInput->placeholderText());

    {
        const QSignalBlocker blockDirect(m_directRadio), blockDns(m_dnsRadio);
        m_directRadio->setChecked(m_selectedMethod == ConnectionMethod::directServer);
        m_dnsRadio->setChecked(m_selectedMethod == ConnectionMethod::customDNS);
    }
    m_dnsSection->setVisible(m_selectedMethod == ConnectionMethod::customDNS);
    m_dnsUrlInput->setAccessibleName(QStringLiteral("DNS Server URL"));
    m_dnsUrlInput->setAccessibleDescription(kDnsHint);
    m_dnsUrlInput->setEnabled(m_isEditingDns);
    markLocked(m_dnsUrlInput, isDnsConfigSaved());
    m_dnsSaveButton->setVisible(m_isEditingDns);
    m_dnsSaveButton->setEnabled(!m_dnsUrlInput->text().trimmed().isEmpty());
    m_dnsCancelButton->setVisible(m_isEditingDns);
    m_dnsEditButton->setVisible(!m_isEditingDns);
    m_dnsSaved->setVisible(isDnsConfigSaved());
}

void BatteryConfigItemWidget::updateConfigAndNotifyParent() {
    BatteryConfig next;
    next.id = m_config.id;
    next.uniqueCode = m_uniqueCodeInput->text().trimmed();
    next.batteryId = m_batteryIdInput->text().trimmed();
    next.isSaved = m_isCodeValidated;
    next.connectionMethod = m_selectedMethod;
    next.dnsUrl = m_dnsUrlInput->text().trimmed();
    next.dnsSaved = isDnsConfigSaved();
    if (m_onConfigChanged)
        m_onConfigChanged(next);
}

void BatteryConfigItemWidget::chooseMethod(ConnectionMethod method) {
    m_selectedMethod = method;
    if (method == ConnectionMethod::directServer) {
        m_isEditingDns = true;
    } else {
        // Judged with the editing flag as it stands: an address left unlocked (by choosing the
        // direct connection, or never saved) stays unlocked and unsaved.
        m_isEditingDns = !isDnsConfigSaved();
    }
    refresh();
    updateConfigAndNotifyParent();
}

QCoro::Task<> BatteryConfigItemWidget::handleValidateUniqueCode() {
    const QString code = m_uniqueCodeInput->text().trimmed();
    if (code.isEmpty()) {
        m_prompts.showMessage(QStringLiteral("Battery code is required."));
        co_return;
    }
    if (!m_onValidateCode)
        co_return;
    QPointer<BatteryConfigItemWidget> self(this);
    UserPrompts& prompts = m_prompts;
    std::unique_ptr<ProgressDialog> progress =
        m_prompts.showProgress(QStringLiteral("Connecting to server\nChecking code\u2026"));
    auto race = std::make_shared<ValidationRace>();
    QTimer::singleShot(m_validationLimit, race.get(), [r = race.get()] { r->settle(false, true); });
    runCheck(race, m_onValidateCode, code);
    if (!race->settled)
        co_await qCoro(race.get(), &ValidationRace::done);
    progress.reset();
    const bool result = race->result;
    OutcomeIcon icon = OutcomeIcon::failure;
    QString text = QStringLiteral("Code is wrong, please consult supplier.");
    if (result) {
        icon = OutcomeIcon::success;
        text = QStringLiteral("Code is correct.");
    } else if (race->timedOut) {
        icon = OutcomeIcon::warning;
        text = QStringLiteral("No connection to server. Check internet or code.");
    }
    if (!self)
        co_return;
    co_await prompts.inform(icon, text, QStringLiteral("OK"));
    if (!self)
        co_return;
    m_isCodeValidated = result;
    m_isEditingCode = !result;
    refresh();
    updateConfigAndNotifyParent();
}

void BatteryConfigItemWidget::handleSaveBatteryId() {
    const QString id = m_batteryIdInput->text().trimmed();
    if (!m_isCodeValidated && !isDnsConfigSaved()) {
        m_prompts.showMessage(
            QStringLiteral("Please validate the Battery Code or save a Custom DNS URL first."),
            UserPrompts::kMessageDuration, MessageTone::alert);
        return;
    }
    if (id.isEmpty()) {
        m_prompts.showMessage(QStringLiteral("Battery ID cannot be empty."));
        return;
    }
    m_isIdSaved = true;
    m_isEditingId = false;
    refresh();
    UserPrompts& prompts = m_prompts;
    updateConfigAndNotifyParent();
    prompts.showMessage(QStringLiteral("Battery ID saved."));
}

void BatteryConfigItemWidget::handleSaveDnsUrl() {
    QString url = m_dnsUrlInput->text().trimmed();
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        m_prompts.showMessage(QStringLiteral("Please include http:// or https:// in your DNS URL"));
        return;
    }
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    m_dnsUrlInput->setText(url);
    m_isEditingDns = false;
    refresh();
    UserPrompts& prompts = m_prompts;
    updateConfigAndNotifyParent();
    prompts.showMessage(QStringLiteral("DNS URL saved!"));
}

void BatteryConfigItemWidget::cancelDnsEdit() {
    m_dnsUrlInput->setText(m_config.dnsUrl);
    m_isEditingDns = false;
    refresh();
}

QCoro::Task<> BatteryConfigItemWidget::confirmClearUniqueCode() {
    QPointer<BatteryConfigItemWidget> self(this);
    const bool yes = co_await m_prompts.confirm(
        QStringLiteral("Clear Battery Code"),
        QStringLiteral("Clearing battery code will stop saving data to the server and disable historical "
                       "statistics.\n\nAre you sure?"),
        QStringLiteral("Yes, I'm sure"), QStringLiteral("Cancel"));
    if (yes && self)
        clearUniqueCode();
}

void BatteryConfigItemWidget::clearUniqueCode() {
    const bool dnsWasSaved = isDnsConfigSaved();
    m_uniqueCodeInput->clear();
    m_isCodeValidated = false;
    m_isEditingCode = false;
    if (!dnsWasSaved) {
        m_batteryIdInput->clear();
        m_isIdSaved = false;
        m_isEditingId = false;
    }
    refresh();
    UserPrompts& prompts = m_prompts;
    updateConfigAndNotifyParent();
    prompts.showMessage(QStringLiteral("Battery code cleared."));
}

QCoro::Task<> BatteryConfigItemWidget::confirmDelete() {
    QPointer<BatteryConfigItemWidget> self(this);
    const bool yes = co_await m_prompts.confirm(
        QStringLiteral("Delete Battery"),
        QStringLiteral("Delete this battery configuration?\nThis action cannot be undone."),
        QStringLiteral("Delete"), QStringLiteral("Cancel"));
    if (yes && self && self->m_onDelete)
        self->m_onDelete();
}

#include "battery_config_item_widget.moc"
