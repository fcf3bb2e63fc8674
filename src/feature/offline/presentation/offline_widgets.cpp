/*
 * Shows the state of the offline pack and lets the user steer it: a progress strip, dialogs laid
 * over the window, and a badge for a single project. The widgets keep little state of their own;
 * they read the OfflinePack afresh whenever one of its signals arrives. A download begins in
 * showPackDialog(), which asks the pack for a plan, shows its size and starts it when the user
 * agrees. The pack is held by reference throughout, so it must outlive every widget here. Dialogs
 * delete themselves when closed, and the connections made for them end with them.
 */
#include "feature/offline/presentation/offline_widgets.h"

#include "core/text_utils.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

namespace {
constexpr qint64 mebibyte = 1024 * 1024;

QColor green()
{
    return QColor(0x2e, 0x9e, 0x5b);
}

// On the white box: the main action filled dark, the others outlined, a destructive one
// filled red; a disabled one pale and dashed, but its text still readable.
QString buttonSheet(OfflineDialog::Role role)
{
    // Appended to each role's sheet below. The second colour fills both places marked %2, so the
    // text and the dashed border match.
    const QString disabled = QStringLiteral(
        "QPushButton:disabled { background: %1; color: %2; border: 1px dashed %2; }")
                                 .arg(Theme::disabledFill().name(), Theme::disabledText().name());
    switch (role) {
    case OfflineDialog::Role::Primary:
        return QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                              " border-radius: 8px; padding: 8px 18px; }")
                   .arg(Theme::dark().name())
            + disabled;
    case OfflineDialog::Role::Destructive:
        return QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                              " border-radius: 8px; padding: 8px 18px; }")
                   .arg(Theme::destructive().name())
            + disabled;
    case OfflineDialog::Role::Secondary:
        break;
    }
    return QStringLiteral("QPushButton { background: transparent; color: %1;"
                          " border: 1px solid %1; border-radius: 8px; padding: 8px 18px; }")
               .arg(Theme::dark().name())
        + disabled;
}

QString stripButtonSheet()
{
    return QStringLiteral("QPushButton { background: transparent; color: white;"
                          " border: 1px solid #8a8a8a; border-radius: 6px; padding: 3px 12px; }"
                          "QPushButton:hover { border-color: white; }");
}
} // namespace

QString formatBytes(qint64 bytes)
{
    return formatMegabytes(bytes);
}

// A negative number means the time is not known and gives an empty string, which the strip leaves
// out.
QString formatTimeLeft(qint64 seconds)
{
    if (seconds < 0)
        return {};
    if (seconds < 60)
        return QStringLiteral("less than a minute left");
    if (seconds < 3600) {
        // Rounds up, so 61 seconds is "about 2 minutes left" and a wait is not understated. From
        // an hour on the minutes are rounded down: 7199 seconds is "about 1 h 59 min left".
        const qint64 minutes = (seconds + 59) / 60;
        return QStringLiteral("about %1 minute%2 left")
            .arg(minutes)
            .arg(minutes == 1 ? u""_qs : u"s"_qs);
    }
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    return QStringLiteral("about %1 h %2 min left").arg(hours).arg(minutes);
}

// Draws an arrow pointing down into an open tray. Every measure is a fraction of the box's width,
// the heights too, so the box should be square. The painter's own pen, brush and hints are
// restored at the end.
void paintOfflineIcon(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    // The line is 0.11 of the width but at least 1.5 thick, so it stays visible in small boxes: a
    // width of 20 gives 2.2, a width of 10 gives 1.5 instead of 1.1.
    painter.setPen(QPen(color, qMax(1.5, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const double cx = box.center().x();
    painter.drawLine(QPointF(cx, box.top() + s * 0.1), QPointF(cx, box.top() + s * 0.6));
    QPainterPath path;
    path.moveTo(cx - s * 0.22, box.top() + s * 0.4);
    path.lineTo(cx, box.top() + s * 0.62);
    path.lineTo(cx + s * 0.22, box.top() + s * 0.4);
    // A second moveTo starts a separate line within the same path; without it the arrowhead would
    // be joined to the tray.
    path.moveTo(box.left() + s * 0.1, box.top() + s * 0.62);
    path.lineTo(box.left() + s * 0.1, box.top() + s * 0.9);
    path.lineTo(box.right() - s * 0.1, box.top() + s * 0.9);
    path.lineTo(box.right() - s * 0.1, box.top() + s * 0.62);
    painter.drawPath(path);
    painter.restore();
}

// ---- the strip ----

PackStatusStrip::PackStatusStrip(OfflinePack &pack, QWidget *parent)
    : QWidget(parent)
    , m_pack(pack)
    , m_text(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_action(new QPushButton(this))
{
    setObjectName(QStringLiteral("packStatusStrip"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::dark().lighter(135));
    setPalette(background);
    m_text->setObjectName(QStringLiteral("packStatusText"));
    m_text->setFont(Theme::font(13, 500));
    m_text->setStyleSheet(QStringLiteral("color: white;"));
    // The label may show the pack's last error, whose text must appear as it stands and not be
    // read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_bar->setObjectName(QStringLiteral("packProgressBar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_bar->setMaximumWidth(260);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: #555; border: none;"
                                        " border-radius: 3px; }"
                                        "QProgressBar::chunk { background: %1;"
                                        " border-radius: 3px; }")
                             .arg(green().name()));
    m_action->setObjectName(QStringLiteral("packActionButton"));
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setStyleSheet(stripButtonSheet());
    m_action->setFont(Theme::font(13, 500));
    // One button serves for both actions, chosen by the pack's activity at the moment of the click
    // and not by the button's label. In every activity but Downloading a click means resume.
    connect(m_action, &QPushButton::clicked, this, [this] {
        if (m_pack.progress().activity == OfflinePack::Activity::Downloading)
            m_pack.cancel();
        else
            m_pack.resume();
    });
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(14);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_bar, 1);
    layout->addWidget(m_action);
    connect(&m_pack, &OfflinePack::progressChanged, this, &PackStatusStrip::refresh);
    connect(&m_pack, &OfflineAvailability::availabilityChanged, this, &PackStatusStrip::refresh);
    // A run may already be under way when the strip is made, so it is filled in once without
    // waiting for a signal.
    refresh();
}

// Downloading and Measuring each set up the strip and return. Paused and Idle share the code after
// the switch, which shows the strip only while wanted files are missing.
void PackStatusStrip::refresh()
{
    const OfflinePack::Progress progress = m_pack.progress();
    switch (progress.activity) {
    case OfflinePack::Activity::Downloading: {
        QStringList parts { QStringLiteral("Making projects available offline: %1 of %2 files")
                                .arg(progress.filesDone)
                                .arg(progress.filesTotal) };
        if (progress.bytesTotal > 0)
            parts << formatMegabytesOf(progress.bytesDone, progress.bytesTotal);
        if (const QString left = formatTimeLeft(progress.secondsLeft); !left.isEmpty())
            parts << left;
        m_text->setText(parts.join(QStringLiteral(" · ")));
        // Multiplied before dividing, as whole numbers would otherwise drop to 0: 3 of 12 gives
        // 1000 * 3 / 12 = 250. While the total size is unknown the bar follows the number of
        // files, and with no files either it stays at 0, which also avoids dividing by zero.
        const int permille = progress.bytesTotal > 0
            ? int(1000 * progress.bytesDone / progress.bytesTotal)
            : (progress.filesTotal > 0 ? 1000 * progress.filesDone / progress.filesTotal : 0);
        // Set again each time, because Measuring leaves the range at 0 to 0.
        m_bar->setRange(0, 1000);
        m_bar->setValue(permille);
        m_bar->show();
        m_action->setText(QStringLiteral("Cancel"));
        show();
        return;
    }
    case OfflinePack::Activity::Measuring:
        m_text->setText(QStringLiteral("Checking the size of the offline pack..."));
        // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a share, since
        // nothing is known yet to measure progress against.
        m_bar->setRange(0, 0);
        m_bar->show();
        m_action->hide();
        show();
        return;
    case OfflinePack::Activity::Paused:
    case OfflinePack::Activity::Idle:
        break;
    }
    // With nothing wanted the count is 0 without asking the pack for its missing files, and the
    // strip hides.
    const int missing = m_pack.scope().isEmpty() ? 0 : int(m_pack.missingFiles().size());
    if (missing == 0) {
        hide();
        return;
    }
    m_bar->hide();
    m_action->show();
    m_action->setText(QStringLiteral("Resume"));
    // The error text is filled in by the last arg(), so a "%1" inside it is not taken for a place
    // to fill.
    if (progress.failed > 0)
        m_text->setText(QStringLiteral("%1 offline file%2 could not be fetched (%3).")
                            .arg(missing)
                            .arg(missing == 1 ? u""_qs : u"s"_qs)
                            .arg(progress.lastError));
    else
        m_text->setText(QStringLiteral("Offline pack paused: %1 file%2 left to fetch.")
                            .arg(missing)
                            .arg(missing == 1 ? u""_qs : u"s"_qs));
    show();
}

// ---- dialogs ----

OfflineDialog::OfflineDialog(QWidget *over, const QString &title)
    : QWidget(over->window())
    , m_box(new QWidget(this))
    , m_content(new QWidget(m_box))
    , m_buttons(new QWidget(m_box))
{
    setObjectName(QStringLiteral("offlineDialog"));
    // close() also destroys the dialog, so a pointer returned by one of the show functions must
    // not be used after the dialog has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    // Lets the dialog take the focus given at the end of the constructor, without which Escape
    // would not reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    m_box->setObjectName(QStringLiteral("offlineDialogBox"));
    m_box->setAutoFillBackground(true);
    // The white background is tied to the box's object name so that its child widgets do not
    // inherit it; renaming the box means changing this sheet too.
    m_box->setStyleSheet(
        QStringLiteral("#offlineDialogBox { background: white; border-radius: 14px; }"
                       " QLabel { color: %1; }")
            .arg(Theme::darkGrey().name()));
    auto *heading = new QLabel(title, m_box);
    heading->setObjectName(QStringLiteral("offlineDialogTitle"));
    heading->setFont(Theme::font(22, 600));
    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(28, 24, 28, 22);
    boxLayout->setSpacing(14);
    boxLayout->addWidget(heading);
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(10);
    boxLayout->addWidget(m_content);
    auto *buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(12);
    // The stretch takes up the free space on the left, so the buttons sit at the right in the
    // order they are added.
    buttons->addStretch(1);
    boxLayout->addWidget(m_buttons);
    m_box->setFixedWidth(480);
    // The dialog is a plain child that no layout manages, so it must watch the window's resizes
    // itself to keep covering it.
    over->window()->installEventFilter(this);
    setGeometry(over->window()->rect());
    // A child added to a window that is already visible stays hidden until shown. Raising it puts
    // it above its siblings, among them a dialog that opened this one, since both have the
    // top-level window as parent.
    show();
    raise();
    setFocus();
}

// The label belongs to the dialog; it is returned so that callers can name it or change its text
// later, as the plan dialog does. Plain text matters here because a project's name can be part of
// it.
QLabel *OfflineDialog::addText(const QString &text)
{
    auto *label = new QLabel(text, m_content);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(15));
    m_content->layout()->addWidget(label);
    m_box->adjustSize();
    return label;
}

QPushButton *OfflineDialog::addButton(
    const QString &label, bool primary, std::function<void()> onClick)
{
    return addButton(label, primary ? Role::Primary : Role::Secondary, std::move(onClick));
}

QPushButton *OfflineDialog::addButton(
    const QString &label, Role role, std::function<void()> onClick)
{
    auto *button = new QPushButton(label, m_buttons);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(buttonSheet(role));
    button->setFont(Theme::font(15, 600));
    // An empty onClick is allowed, and calling it unchecked would throw. The button does not close
    // the dialog; a caller that wants this must do so in its own handler.
    connect(button, &QPushButton::clicked, this, [onClick = std::move(onClick)] {
        if (onClick)
            onClick();
    });
    m_buttons->layout()->addWidget(button);
    m_box->adjustSize();
    return button;
}

// Darkens the window behind the box, then sizes and centres the box, as no layout does it. A
// window 1000 wide puts the 480 wide box at x = 260. A text that has grown is taken into account
// at the next paint.
void OfflineDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    m_box->adjustSize();
    m_box->move((width() - m_box->width()) / 2, (height() - m_box->height()) / 2);
}

// A press on the shade closes the dialog and goes no further. Presses on the box that no child
// takes also arrive here, hence the test against its geometry.
void OfflineDialog::mousePressEvent(QMouseEvent *event)
{
    if (!m_box->geometry().contains(event->position().toPoint()))
        close();
}

void OfflineDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

// The parent is the window given to installEventFilter(). The event is only observed: the base
// class returns false, so the window still handles its own resize.
bool OfflineDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// Opens with Download disabled, then asks the pack for a plan; the answer comes through planReady,
// which fills in the text and decides whether the button can be used. Closing the dialog before
// that drops the connection, so the late answer touches none of its deleted widgets.
OfflineDialog *showPackDialog(
    QWidget *over, OfflinePack &pack, const PackScope &scope, const QString &subject)
{
    auto *dialog = new OfflineDialog(over, QStringLiteral("Make available offline"));
    QLabel *what = dialog->addText(subject);
    QLabel *size = dialog->addText(QStringLiteral("Checking how much there is to download..."));
    size->setObjectName(QStringLiteral("packPlanText"));
    Q_UNUSED(what);
    dialog->addButton(QStringLiteral("Cancel"), false, [dialog] { dialog->close(); });
    QPushButton *download = dialog->addButton(QStringLiteral("Download"), true, {});
    download->setObjectName(QStringLiteral("packDownloadButton"));
    download->setEnabled(false);
    // Shared by the two handlers below, which run after this function has returned. It stays empty
    // until a plan arrives, and a later plan replaces an earlier one.
    auto plan = std::make_shared<std::optional<OfflinePack::Plan>>();
    // Starts the scope held in the plan the user was shown. The empty handler given to addButton()
    // does nothing, so this connection does all the work of the button.
    QObject::connect(download, &QPushButton::clicked, dialog, [dialog, &pack, plan] {
        if (*plan)
            pack.start((*plan)->scope);
        dialog->close();
    });
    QObject::connect(&pack, &OfflinePack::planReady, dialog,
        [size, download, plan](const OfflinePack::Plan &ready) {
            *plan = ready;
            QString text;
            if (ready.files == 0) {
                text = QStringLiteral("Everything is already on this computer.");
            } else {
                // When the size of some files is unknown the sum is a lower bound, and the text
                // says "at least".
                text = QStringLiteral("%1 file%2, %3%4 to download.")
                           .arg(ready.files)
                           .arg(ready.files == 1 ? u""_qs : u"s"_qs)
                           .arg(ready.unknownSizes > 0 ? QStringLiteral("at least ") : QString())
                           .arg(formatBytes(ready.bytes));
                // A negative value means the free space could not be told, and the sentence is
                // left out.
                if (ready.freeBytes >= 0)
                    text += QStringLiteral(" %1 free on this disk.")
                                .arg(formatBytes(ready.freeBytes));
                // Only one warning is shown, and the disk comes first: raising the pack's limit
                // would not help on a full disk.
                if (!ready.fitsDisk())
                    text += QStringLiteral(
                        "\nThere is not enough free space: free some space first.");
                else if (!ready.fitsLimit())
                    text += QStringLiteral("\nThis is more than the offline pack's limit of %1;"
                                           " raise it under Storage.")
                                .arg(formatBytes(ready.limitBytes));
            }
            size->setText(text);
            // With no files to fetch the button reads "Keep" but still starts the plan, provided
            // that it fits.
            download->setEnabled(ready.fits());
            download->setText(
                ready.files == 0 ? QStringLiteral("Keep") : QStringLiteral("Download"));
        });
    // Asked for last, once the handler is connected, so that an answer given at once is not
    // missed.
    pack.prepare(scope);
    return dialog;
}

// The size in the text is read once, when the dialog opens, and does not follow later changes.
OfflineDialog *showEmptyPackConfirmation(QWidget *over, OfflinePack &pack)
{
    auto *confirm = new OfflineDialog(over, QStringLiteral("Empty the offline pack?"));
    confirm->setObjectName(QStringLiteral("emptyPackDialog"));
    QLabel *text = confirm->addText(
        QStringLiteral("The pictures and videos kept for offline use (%1) will be "
                       "deleted from this computer. Without a network, projects "
                       "then show no pictures until they are downloaded again.")
            .arg(formatBytes(pack.usedBytes())));
    text->setObjectName(QStringLiteral("emptyPackText"));
    QPushButton *cancel
        = confirm->addButton(QStringLiteral("Cancel"), false, [confirm] { confirm->close(); });
    cancel->setObjectName(QStringLiteral("emptyPackCancel"));
    QPushButton *empty = confirm->addButton(
        QStringLiteral("Empty the pack"), OfflineDialog::Role::Destructive, [confirm, &pack] {
            // A failure to clear is written to the log only, and the dialog closes either way.
            if (auto cleared = pack.clear(); !cleared)
                qWarning("offline pack: %s", qPrintable(cleared.error()));
            confirm->close();
        });
    empty->setObjectName(QStringLiteral("emptyPackConfirm"));
    // The safe choice holds the focus: Enter on a stray key press deletes nothing. (Once
    // the button is shown, which its layout does after this frame.)
    QTimer::singleShot(0, cancel, [cancel] { cancel->setFocus(Qt::OtherFocusReason); });
    return confirm;
}

OfflineDialog *showStorageDialog(
    QWidget *over, OfflinePack &pack, CacheControls cache, std::function<void(qint64)> setPackLimit)
{
    auto *dialog = new OfflineDialog(over, QStringLiteral("Storage"));
    auto *grid = new QWidget(dialog->content());
    auto *rows = new QVBoxLayout(grid);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    dialog->content()->layout()->addWidget(grid);

    // Builds one line with a size label, a limit and an Empty button, and returns the label so
    // that refresh() can fill it. It captures by reference, so it may be called only within this
    // function; the handlers it connects take their own copies.
    const auto row
        = [&](const QString &name, const QString &objectName, qint64 limit, bool unlimited,
              std::function<void(qint64)> onLimit, std::function<void()> onEmpty) {
              auto *line = new QWidget(grid);
              auto *layout = new QHBoxLayout(line);
              layout->setContentsMargins(0, 0, 0, 0);
              layout->setSpacing(10);
              auto *label = new QLabel(line);
              label->setObjectName(objectName + u"Size"_qs);
              label->setFont(Theme::font(15));
              layout->addWidget(label, 1);
              auto *spin = new QSpinBox(line);
              spin->setObjectName(objectName + u"Limit"_qs);
              // The picture cache always has a limit (its default when none is set); only the
              // pack may grow to what the disk allows.
              spin->setRange(unlimited ? 0 : 50, 1024 * 1024);
              spin->setSingleStep(unlimited ? 100 : 50);
              spin->setSuffix(QStringLiteral(" MB"));
              // QSpinBox shows this text in place of its minimum, so a limit of 0 reads "No
              // limit".
              if (unlimited)
                  spin->setSpecialValueText(QStringLiteral("No limit"));
              // Set before valueChanged is connected, so opening the dialog does not write a limit
              // back. Part megabytes are dropped, and a value outside the range is moved to its
              // nearest end: a cache limit of 20 MB shows as 50.
              spin->setValue(int(limit / mebibyte));
              spin->setToolTip(QStringLiteral("The most %1 may take").arg(name.toLower()));
              spin->setStyleSheet(QStringLiteral("QSpinBox { color: %1; background: white; }")
                                      .arg(Theme::darkGrey().name()));
              // Widened to 64 bits before multiplying, since the largest value, 1048576 MB, is far
              // beyond an int in bytes. A value of 500 is passed on as 524288000.
              QObject::connect(spin, &QSpinBox::valueChanged, line,
                  [onLimit](int megabytes) { onLimit(qint64(megabytes) * mebibyte); });
              layout->addWidget(spin);
              auto *empty = new QPushButton(QStringLiteral("Empty"), line);
              empty->setObjectName(objectName + u"Empty"_qs);
              empty->setCursor(Qt::PointingHandCursor);
              empty->setStyleSheet(buttonSheet(OfflineDialog::Role::Secondary));
              QObject::connect(empty, &QPushButton::clicked, line, onEmpty);
              layout->addWidget(empty);
              rows->addWidget(line);
              return label;
          };
    QLabel *packSize = row(QStringLiteral("The offline pack"), QStringLiteral("pack"),
        pack.limitBytes(), true, setPackLimit, [dialog, &pack] {
            // What the pack holds took a long download and is what a presenter counts on
            // away from a network: it goes only when the user says so twice.
            if (pack.usedBytes() > 0)
                showEmptyPackConfirmation(dialog, pack);
        });
    // Each function in cache may be empty: a missing limit then counts as 0, and a missing action
    // does nothing.
    QLabel *cacheSize = row(
        QStringLiteral("The picture cache"), QStringLiteral("cache"),
        cache.limitBytes ? cache.limitBytes() : 0, false,
        cache.setLimitBytes ? cache.setLimitBytes : [](qint64) {},
        cache.clear ? cache.clear : [] {});
    // Takes cache by value, because it runs from signals long after this function has returned.
    auto refresh = [packSize, cacheSize, &pack, cache] {
        packSize->setText(QStringLiteral("Offline pack: %1").arg(formatBytes(pack.usedBytes())));
        cacheSize->setText(QStringLiteral("Picture cache: %1")
                               .arg(formatBytes(cache.usedBytes ? cache.usedBytes() : 0)));
    };
    refresh();
    // Must come after both rows exist, as findChildren() finds only the buttons made so far. Slots
    // run in the order they were connected, so the sizes are read after the row's own handler has
    // emptied the cache.
    for (QPushButton *button : grid->findChildren<QPushButton *>())
        QObject::connect(button, &QPushButton::clicked, dialog, refresh);
    QObject::connect(&pack, &OfflinePack::progressChanged, dialog, refresh);
    QLabel *note = dialog->addText(QStringLiteral(
        "Projects you made available offline show their pictures and video without a network. "
        "Emptying the pack does not remove any project from the list."));
    note->setFont(Theme::font(13));
    note->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::mutedOnLight().name()));
    dialog->addButton(QStringLiteral("Done"), true, [dialog] { dialog->close(); });
    return dialog;
}

// ---- details ----

OfflineDetailsBadge::OfflineDetailsBadge(OfflinePack &pack, Project project, QWidget *parent)
    : QWidget(parent)
    , m_pack(pack)
    , m_project(std::move(project))
    , m_label(new QLabel(this))
    , m_button(new QPushButton(QStringLiteral("Make available offline"), this))
{
    setObjectName(QStringLiteral("offlineDetailsBadge"));
    m_label->setObjectName(QStringLiteral("offlineDetailsText"));
    m_label->setFont(Theme::font(14, 600));
    m_button->setObjectName(QStringLiteral("offlineDetailsButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(Theme::font(14, 600));
    m_button->setStyleSheet(stripButtonSheet());
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 12, 0);
    layout->setSpacing(8);
    layout->addWidget(m_label);
    layout->addWidget(m_button);
    // The dialog covers the whole window, not just the badge, and asks for this one project. A
    // video address of nothing but spaces counts as no video in the text.
    connect(m_button, &QPushButton::clicked, this, [this] {
        showPackDialog(this, m_pack, PackScope::only(packKey(m_project)),
            (m_project.galleryVideo.trimmed().isEmpty()
                    ? QStringLiteral("The pictures of %1 will be kept on this computer.")
                    : QStringLiteral(
                        "The pictures and the video of %1 will be kept on this computer."))
                .arg(m_project.projectName));
    });
    // Both signals are needed, since refresh() depends on the project's availability as well as on
    // the pack's activity.
    connect(
        &m_pack, &OfflineAvailability::availabilityChanged, this, &OfflineDetailsBadge::refresh);
    connect(&m_pack, &OfflinePack::progressChanged, this, &OfflineDetailsBadge::refresh);
    refresh();
}

// The order matters: a project that is complete keeps its tick even while a run for others goes
// on. One that is wanted but not complete shows the download text only during a run; when the pack
// is paused, the button comes back.
void OfflineDetailsBadge::refresh()
{
    if (m_pack.isAvailableOffline(m_project)) {
        m_label->setText(QStringLiteral("✓ Available offline"));
        m_label->setStyleSheet(QStringLiteral("color: %1;").arg(green().lighter(130).name()));
        m_label->show();
        m_button->hide();
    } else if (m_pack.isWanted(m_project)
        && m_pack.progress().activity == OfflinePack::Activity::Downloading) {
        m_label->setText(QStringLiteral("Downloading for offline use..."));
        m_label->setStyleSheet(QStringLiteral("color: white;"));
        m_label->show();
        m_button->hide();
    } else {
        m_label->hide();
        m_button->show();
    }
}

} // namespace vellora
