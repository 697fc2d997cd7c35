#include "app/document/QNBDocToolbarDelegate.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/QNBAppDelegate.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/UserDefaults.h"

namespace {

constexpr int kToolbarIconSize = 32;

// What each item stands for: its command, how it is validated, and the tag its control
// sends.
struct ItemRow {
    const char* identifier;
    QNBToolbarItem::Kind kind;
    const char* action;
    int tag;
};

constexpr ItemRow kItemRows[] = {
    {"DocTBColor", QNBToolbarItem::Kind::Command, "OnColorMonitor", 0},
    {"DocTBPhosphor", QNBToolbarItem::Kind::Command, "OnChangeMonochromeColor", QNBDocToolbarDelegate::kPhosphorTag},
    {"DocTBScanlines", QNBToolbarItem::Kind::Command, "OnShowScanlines", 0},
    {"DocTBFavDiskFolder", QNBToolbarItem::Kind::Application, "onOpenFavoriteDiskFolder", 0},
    {"DocTBCapsLock", QNBToolbarItem::Kind::Command, "OnCanEnterLowercase", 0},
    {"DocTBConfig", QNBToolbarItem::Kind::Command, "OnEditConfiguration", 0},
    {"DocTBGamepad", QNBToolbarItem::Kind::Gamepad, "onConfigureGameController", 0},
    {"DocTBGameIOByMouse", QNBToolbarItem::Kind::Command, "onGameIOByMouse", 0},
    {"DocTBFreeze", QNBToolbarItem::Kind::Freeze, "OnFreeze", 0},
    {"DocTBReset", QNBToolbarItem::Kind::Command, "OnReset", 0},
    {"DocTBRestart", QNBToolbarItem::Kind::Command, "OnRestart", 0},
    {"DocTBPerfMon", QNBToolbarItem::Kind::PerfMon, "OnShowPerformance", 0},
    {"DocTBSpeed", QNBToolbarItem::Kind::Speed, nullptr, 0},
    {"DocTBSpeakerVol", QNBToolbarItem::Kind::SpeakerVolume, "OnSpeakerVolume", 0},
};

const ItemRow* FindRow(const std::string& identifier)
{
    for (const ItemRow& row : kItemRows)
        if (identifier == row.identifier)
            return &row;
    return nullptr;
}

// The speed modes: the command that selects each, the slider stop that shows it and the
// tool tip.
struct SpeedRow {
    const char* action;
    int sliderValue;
    const char* toolTipKey;
};
constexpr SpeedRow kSpeedModes[] = {
    {"OnRegularSpeed", 2, TEXT_KEY("DocTBSpeedTipRegular")},
    {"OnMaximumSpeed", 1, TEXT_KEY("DocTBSpeedTipMaximum")},
    {"OnHighSpeed", 0, TEXT_KEY("DocTBSpeedTipHigh")},
};

// The customization menu's name of an item: its palette label, or without a translation
// of its own (the text is its key) its label.
QString PaletteLabel(const std::string& identifier)
{
    const std::string paletteKey = identifier + "PaletteLabel";
    const QString palette = LocalizedQText(paletteKey);
    if (palette.compare(QString::fromStdString(paletteKey), Qt::CaseInsensitive) == 0)
        return LocalizedQText(identifier + "Label");
    return palette;
}

// ---- the items' pictures ----

QIcon Picture(const std::string& identifier)
{
    QStyle* style = QApplication::style();
    if (identifier == "DocTBFavDiskFolder")
        return style->standardIcon(QStyle::SP_DirHomeIcon);
    if (identifier == "DocTBFreeze") {
        // Pressed, while the machine is frozen, it shows what a click does next.
        QIcon freeze;
        for (const auto& [picture, state] : {std::pair(QStyle::SP_MediaPause, QIcon::Off),
                                             std::pair(QStyle::SP_MediaPlay, QIcon::On)})
            freeze.addPixmap(style->standardIcon(picture).pixmap(kToolbarIconSize), QIcon::Normal, state);
        return freeze;
    }
    if (identifier == "DocTBRestart")
        return style->standardIcon(QStyle::SP_BrowserReload);
    QPixmap pixmap(kToolbarIconSize, kToolbarIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF screen(4, 6, 24, 17);
    const QColor frame(70, 70, 70);
    auto monitor = [&](const QBrush& inside) {
        painter.setPen(QPen(frame, 2));
        painter.setBrush(inside);
        painter.drawRoundedRect(screen, 2, 2);
        painter.drawLine(QPointF(16, 23), QPointF(16, 27));
        painter.drawLine(QPointF(10, 27), QPointF(22, 27));
    };
    if (identifier == "DocTBColor") {
        QLinearGradient rainbow(screen.topLeft(), screen.topRight());
        rainbow.setColorAt(0.0, QColor(220, 40, 40));
        rainbow.setColorAt(0.35, QColor(240, 200, 30));
        rainbow.setColorAt(0.65, QColor(40, 180, 60));
        rainbow.setColorAt(1.0, QColor(40, 80, 220));
        monitor(rainbow);
    } else if (identifier == "DocTBPhosphor") {
        monitor(QColor::fromRgbF(0.196f, 1.0f, 0.196f));
    } else if (identifier == "DocTBScanlines") {
        monitor(Qt::black);
        painter.setPen(QPen(QColor(80, 255, 80), 1));
        for (double y = 9; y < 22; y += 3)
            painter.drawLine(QPointF(7, y), QPointF(25, y));
    } else if (identifier == "DocTBCapsLock") {
        painter.setPen(QPen(frame, 2));
        painter.setBrush(QColor(235, 235, 235));
        painter.drawRoundedRect(QRectF(5, 5, 22, 22), 4, 4);
        QFont font = painter.font();
        font.setPixelSize(14);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(5, 5, 22, 22), Qt::AlignCenter, "Aa");
    } else if (identifier == "DocTBConfig") {
        // A card with its edge connector.
        painter.setPen(QPen(frame, 1.5));
        painter.setBrush(QColor(40, 130, 60));
        painter.drawRect(QRectF(4, 8, 24, 14));
        painter.setBrush(QColor(210, 170, 40));
        for (double x = 8; x < 26; x += 4)
            painter.drawRect(QRectF(x, 22, 2, 4));
        painter.setBrush(Qt::black);
        painter.drawRect(QRectF(8, 11, 7, 6));
        painter.drawRect(QRectF(18, 11, 6, 4));
    } else if (identifier == "DocTBGamepad") {
        painter.setPen(QPen(frame, 2));
        painter.setBrush(QColor(200, 200, 205));
        painter.drawRoundedRect(QRectF(3, 10, 26, 14), 7, 7);
        painter.setPen(QPen(frame, 2.5));
        painter.drawLine(QPointF(8, 17), QPointF(13, 17));
        painter.drawLine(QPointF(10.5, 14.5), QPointF(10.5, 19.5));
        painter.setBrush(QColor(200, 40, 40));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(21, 15.5), 2, 2);
        painter.drawEllipse(QPointF(24, 19), 2, 2);
    } else if (identifier == "DocTBGameIOByMouse") {
        // A mouse whose cable ends in a paddle's knob.
        painter.setPen(QPen(frame, 2));
        painter.setBrush(QColor(235, 235, 235));
        painter.drawRoundedRect(QRectF(5, 10, 13, 19), 6, 6);
        painter.drawLine(QPointF(5, 18), QPointF(18, 18));
        painter.drawLine(QPointF(11.5, 10), QPointF(11.5, 18));
        painter.setBrush(Qt::NoBrush);
        QPainterPath cable;
        cable.moveTo(11.5, 10);
        cable.cubicTo(11.5, 3, 20, 3, 22, 9);
        painter.drawPath(cable);
        painter.setBrush(QColor(200, 40, 40));
        painter.drawEllipse(QPointF(24, 14), 5, 5);
        painter.drawLine(QPointF(24, 14), QPointF(26.5, 10.5));
    } else if (identifier == "DocTBReset") {
        painter.setPen(QPen(frame, 1.5));
        painter.setBrush(QColor(245, 245, 245));
        painter.drawRoundedRect(QRectF(2, 9, 28, 14), 3, 3);
        QFont font = painter.font();
        font.setPixelSize(8);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(2, 9, 28, 14), Qt::AlignCenter, "RESET");
    } else if (identifier == "DocTBPerfMon") {
        painter.setPen(QPen(frame, 1.5));
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(4, 5, 24, 22));
        QPainterPath chart;
        chart.moveTo(6, 22);
        chart.lineTo(11, 14);
        chart.lineTo(15, 18);
        chart.lineTo(20, 9);
        chart.lineTo(26, 12);
        painter.setPen(QPen(QColor(40, 90, 220), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(chart);
    }
    return QIcon(pixmap);
}

// ---- the controls ----

QWidget* LabelledSlider(QSlider* slider, const QString& label)
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(1);
    layout->addWidget(slider);
    auto* caption = new QLabel(label, view);
    caption->setAlignment(Qt::AlignHCenter);
    layout->addWidget(caption);
    return view;
}

} // namespace

std::unique_ptr<QNBDocToolbarDelegate> QNBDocToolbarDelegate::CreateDocToolbarDelegateFor(
    QToolBar& toolbar, std::unique_ptr<IDocToolbarTarget> document)
{
    return std::make_unique<QNBDocToolbarDelegate>(toolbar, std::move(document));
}

QNBDocToolbarDelegate::QNBDocToolbarDelegate(QToolBar& toolbar, std::unique_ptr<IDocToolbarTarget> document)
    : mToolbar(&toolbar), mDocument(std::move(document))
{
    toolbar.setObjectName(kToolbarIdentifier);
    toolbar.setMovable(false);
    toolbar.setFloatable(false);
    toolbar.setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    toolbar.setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&toolbar, &QWidget::customContextMenuRequested, this, &QNBDocToolbarDelegate::showCustomizationMenu);

    std::vector<std::string> shown;
    const QVariant stored = UserDefaults::Standard().objectForKey(kToolbarIdentifier);
    for (const QVariant& identifier : stored.toList()) {
        const std::string name = identifier.toString().toStdString();
        const auto& allowed = toolbarAllowedItemIdentifiers();
        if (std::find(allowed.begin(), allowed.end(), name) != allowed.end())
            shown.push_back(name);
    }
    rebuild(stored.isValid() ? shown : toolbarDefaultItemIdentifiers());

    // Enabling and states follow the machine without notifications, as menus do.
    mValidationTimer = new QTimer(this);
    mValidationTimer->setInterval(500);
    connect(mValidationTimer, &QTimer::timeout, this, &QNBDocToolbarDelegate::validateItems);
    mValidationTimer->start();
}

QNBDocToolbarDelegate::~QNBDocToolbarDelegate() { clearToolbar(); }

QToolBar* QNBDocToolbarDelegate::toolbar() const { return mToolbar; }

const std::vector<std::string>& QNBDocToolbarDelegate::toolbarAllowedItemIdentifiers()
{
    static const std::vector<std::string> allowed = {
        "DocTBColor",   "DocTBPhosphor", "DocTBScanlines",     "DocTBFavDiskFolder", "DocTBCapsLock",
        "DocTBConfig",  "DocTBGamepad",  "DocTBGameIOByMouse", "DocTBFreeze",        "DocTBReset",
        "DocTBRestart", "DocTBPerfMon",  "DocTBSpeed",         "DocTBSpeakerVol",    kSeparator,
        kSpace,         kFlexibleSpace,
    };
    return allowed;
}

const std::vector<std::string>& QNBDocToolbarDelegate::toolbarDefaultItemIdentifiers()
{
    static const std::vector<std::string> defaults = {
        "DocTBColor",   "DocTBPhosphor", kSeparator,      "DocTBCapsLock",   kSeparator,     "DocTBConfig",
        "DocTBGamepad", kSeparator,      "DocTBFavDiskFolder", "DocTBFreeze", "DocTBPerfMon", "DocTBSpeed",
        "DocTBSpeakerVol", kFlexibleSpace, "DocTBReset",   "DocTBRestart",
    };
    return defaults;
}

std::unique_ptr<QNBToolbarItem> QNBDocToolbarDelegate::itemForItemIdentifier(const std::string& identifier)
{
    auto item = std::make_unique<QNBToolbarItem>();
    item->identifier = identifier;
    if (identifier == kSeparator || identifier == kSpace || identifier == kFlexibleSpace) {
        item->kind = identifier == kSeparator ? QNBToolbarItem::Kind::Separator
                     : identifier == kSpace   ? QNBToolbarItem::Kind::Space
                                              : QNBToolbarItem::Kind::FlexibleSpace;
        return item;
    }
    const ItemRow* row = FindRow(identifier);
    if (!row)
        return nullptr;
    item->kind = row->kind;
    item->label = LocalizedQText(identifier + "Label");
    item->paletteLabel = PaletteLabel(identifier);
    item->toolTip = LocalizedQText(identifier + "Tip");

    if (row->kind == QNBToolbarItem::Kind::Speed || row->kind == QNBToolbarItem::Kind::SpeakerVolume) {
        auto* slider = new QSlider(Qt::Horizontal);
        if (row->kind == QNBToolbarItem::Kind::Speed) {
            slider->setRange(0, 2);
            slider->setTickPosition(QSlider::TicksBelow);
            slider->setPageStep(1);
            slider->setProperty(kTagProperty, kSpeedSliderTag);
            connect(slider, &QSlider::valueChanged, this, [this](int value) { onSpeedSlider(value); });
        } else {
            slider->setRange(0, 100);
            slider->setProperty(kTagProperty, kVolumeSliderTag);
            slider->setProperty(kActionProperty, QString(row->action));
            connect(slider, &QSlider::valueChanged, this, [this](int value) {
                QNBActionItem sender;
                sender.action = "OnSpeakerVolume";
                sender.tag = kVolumeSliderTag;
                sender.value = value / 100.0;
                perform(sender, QNBToolbarItem::Kind::SpeakerVolume);
            });
        }
        slider->setFixedWidth(80);
        slider->setToolTip(item->toolTip);
        item->slider = slider;
        item->view = LabelledSlider(slider, item->label);
        return item;
    }

    auto* action = new QAction(Picture(identifier), item->label, this);
    action->setToolTip(item->toolTip);
    action->setProperty(kActionProperty, QString(row->action));
    if (row->tag)
        action->setProperty(kTagProperty, row->tag);
    const QNBToolbarItem::Kind kind = row->kind;
    connect(action, &QAction::triggered, this, [this, action, kind] {
        QNBActionItem sender;
        sender.action = action->property(kActionProperty).toString().toStdString();
        sender.tag = action->property(kTagProperty).toInt();
        perform(sender, kind);
    });
    auto* button = new QToolButton;
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    button->setAutoRaise(true);
    item->action = action;
    item->view = button;
    return item;
}

const char* QNBDocToolbarDelegate::SpeedActionForSliderValue(double value)
{
    const int position = int(value + 0.5);
    if (position == 1)
        return "OnMaximumSpeed";
    if (position == 2)
        return "OnRegularSpeed";
    return "OnHighSpeed";
}

void QNBDocToolbarDelegate::onSpeedSlider(double value)
{
    QNBActionItem sender;
    sender.action = SpeedActionForSliderValue(value);
    sender.tag = kSpeedSliderTag;
    sender.value = value;
    perform(sender, QNBToolbarItem::Kind::Speed);
}

void QNBDocToolbarDelegate::perform(const QNBActionItem& sender, QNBToolbarItem::Kind kind)
{
    const bool application = kind == QNBToolbarItem::Kind::Application || kind == QNBToolbarItem::Kind::Gamepad;
    if (!application) {
        if (mDocument->respondsToAction(sender.action))
            mDocument->performAction(sender);
    } else if (QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate()) {
        delegate->performAction(sender);
    }
}

void QNBDocToolbarDelegate::validate(QNBToolbarItem& item)
{
    // The window may go before its document: its controls with it.
    if (!item.view || (item.slider.isNull() && item.action.isNull()))
        return;
    QNBActionItem check;
    bool enabled = false;
    switch (item.kind) {
    case QNBToolbarItem::Kind::Command:
        check.action = item.action->property(kActionProperty).toString().toStdString();
        check.tag = item.action->property(kTagProperty).toInt();
        enabled = mDocument->respondsToAction(check.action) && mDocument->validateAction(check);
        if (check.state) {
            item.action->setCheckable(true);
            item.action->setChecked(*check.state);
        }
        break;
    case QNBToolbarItem::Kind::Freeze:
        // The menu item names the state in its title ("Resume"); the toolbar item shows it.
        check.action = item.action->property(kActionProperty).toString().toStdString();
        enabled = mDocument->respondsToAction(check.action) && mDocument->validateAction(check);
        item.action->setCheckable(true);
        item.action->setChecked(enabled && mDocument->isFrozen());
        break;
    case QNBToolbarItem::Kind::Application:
        enabled = QNBAppDelegate::qnbAppDelegate() != nullptr;
        break;
    case QNBToolbarItem::Kind::Gamepad: {
        const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
        enabled = delegate && delegate->configGameControllerEnabled();
        break;
    }
    case QNBToolbarItem::Kind::PerfMon:
        enabled = true;
        break;
    case QNBToolbarItem::Kind::Speed: {
        const std::optional<int> mode = mDocument->speedMode();
        const QSignalBlocker quiet(item.slider);
        if (!mode || *mode < 0 || *mode > 2) {
            item.slider->setValue(kSpeedModes[0].sliderValue);
            item.slider->setEnabled(false);
            return;
        }
        const SpeedRow& speed = kSpeedModes[*mode];
        check.action = speed.action;
        enabled = mDocument->respondsToAction(check.action) && mDocument->validateAction(check);
        item.slider->setToolTip(LocalizedQText(speed.toolTipKey));
        item.slider->setValue(speed.sliderValue);
        item.slider->setEnabled(enabled);
        return;
    }
    case QNBToolbarItem::Kind::SpeakerVolume: {
        check.action = "OnSpeakerVolume";
        enabled = mDocument->respondsToAction(check.action) && mDocument->validateAction(check);
        const QSignalBlocker quiet(item.slider);
        item.slider->setValue(int(check.value * 100.0 + 0.5));
        item.slider->setEnabled(enabled);
        return;
    }
    default:
        return;
    }
    item.action->setEnabled(enabled);
}

void QNBDocToolbarDelegate::validateItems()
{
    if (!mToolbar)
        return;
    for (const auto& item : mItems)
        validate(*item);
}

std::vector<std::string> QNBDocToolbarDelegate::shownItemIdentifiers() const
{
    std::vector<std::string> identifiers;
    for (const auto& item : mItems)
        identifiers.push_back(item->identifier);
    return identifiers;
}

void QNBDocToolbarDelegate::setShownItemIdentifiers(const std::vector<std::string>& identifiers)
{
    QVariantList stored;
    for (const std::string& identifier : identifiers)
        stored.append(QString::fromStdString(identifier));
    UserDefaults::Standard().setObject(kToolbarIdentifier, stored);
    rebuild(identifiers);
}

QNBToolbarItem* QNBDocToolbarDelegate::item(const std::string& identifier) const
{
    for (const auto& item : mItems)
        if (item->identifier == identifier)
            return item.get();
    return nullptr;
}

void QNBDocToolbarDelegate::rebuild(const std::vector<std::string>& identifiers)
{
    clearToolbar();
    if (!mToolbar)
        return;
    for (const std::string& identifier : identifiers) {
        std::unique_ptr<QNBToolbarItem> item = itemForItemIdentifier(identifier);
        if (!item)
            continue;
        switch (item->kind) {
        case QNBToolbarItem::Kind::Separator:
            mToolbar->addSeparator();
            break;
        case QNBToolbarItem::Kind::Space:
        case QNBToolbarItem::Kind::FlexibleSpace: {
            auto* space = new QWidget;
            if (item->kind == QNBToolbarItem::Kind::Space)
                space->setFixedWidth(kToolbarIconSize);
            else
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            item->view = space;
            mToolbar->addWidget(space);
            break;
        }
        default: {
            QAction* placed = mToolbar->addWidget(item->view);
            // The extension menu of a narrow toolbar shows the item's menu form.
            placed->setText(item->label);
            break;
        }
        }
        mItems.push_back(std::move(item));
    }
    // A click leaves the keyboard with the machine's screen: a slider that kept it would
    // take the arrow keys, Home and End for itself, a button the space bar.
    for (QWidget* control : mToolbar->findChildren<QWidget*>())
        control->setFocusPolicy(Qt::NoFocus);
    validateItems();
}

void QNBDocToolbarDelegate::showCustomizationMenu(const QPoint& position)
{
    QMenu menu(mToolbar);
    const std::vector<std::string> shown = shownItemIdentifiers();
    for (const std::string& identifier : toolbarAllowedItemIdentifiers()) {
        if (!FindRow(identifier))
            continue;
        QAction* choice = menu.addAction(PaletteLabel(identifier));
        choice->setCheckable(true);
        choice->setChecked(std::find(shown.begin(), shown.end(), identifier) != shown.end());
        connect(choice, &QAction::toggled, this, [this, identifier](bool on) {
            std::vector<std::string> identifiers = shownItemIdentifiers();
            if (on)
                identifiers.push_back(identifier);
            else
                identifiers.erase(std::remove(identifiers.begin(), identifiers.end(), identifier), identifiers.end());
            setShownItemIdentifiers(identifiers);
        });
    }
    menu.addSeparator();
    QAction* reset = menu.addAction(LocalizedQText("DocTBUseDefaultSet"));
    connect(reset, &QAction::triggered, this, [this] {
        UserDefaults::Standard().removeObjectForKey(kToolbarIdentifier);
        rebuild(toolbarDefaultItemIdentifiers());
    });
    menu.exec(mToolbar->mapToGlobal(position));
}

void QNBDocToolbarDelegate::clearToolbar()
{
    if (mToolbar) {
        // The toolbar's own actions (separators, and those holding our controls) go with
        // their controls.
        for (QAction* placed : mToolbar->actions()) {
            mToolbar->removeAction(placed);
            if (placed->parent() == mToolbar)
                delete placed;
        }
    }
    for (const auto& item : mItems)
        delete item->action;
    mItems.clear();
}
