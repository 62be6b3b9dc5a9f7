// The menu, privacy and about pages' widgets, layout and sizes, and the looks all pages share.
#include "desktop/shell/settings/settings_pages.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/widgets/spush_button.h"
#include "platform/settings/settings.h"

namespace {

// Builds the widgets of the menu, privacy and about pages and resizes them for a given scale. The
// build functions hand widgets out in two ways: `InfoWidgets` and the menu's output pointers give
// access to single parts, while `PanelLooks` collects the titles, headings, texts, links and back
// buttons that are styled as groups. Building must come first, because the scaling and font
// functions work on what was collected. Sizes are written for scale 1, multiplied and cut to whole
// pixels; pictures switch to their `_2x` files strictly above 1.5. Clicks are not connected here.
const char kProgramVersion[] = "1.0.0.5";
const char kPageLinkStyle[] = "color:#4A81FD;";
// The 35px padding is a fixed value: `scaleMenuPage` changes an entry's size but not this style.
const char kMenuEntryStyle[] =
    "QPushButton{border:none; color:#DFDCE1; text-align:left; padding-left:35px; "
    "background-color:transparent;}"
    "QPushButton:hover{border:none; text-align:left; padding-left:35px; "
    "background-color:#28324D;}"
    "QPushButton:pressed{border:none; color:#FFFFFF; text-align:left; padding-left:35px; "
    "background-color:#4A81FD;}";

void lightText(const QList<QLabel*>& labels) {
  for (QLabel* label : labels) {
    // Works on a copy of the label's own palette, so its other colour roles are kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor("#DFDCE1"));
    label->setPalette(palette);
  }
}

ClickedLabel* pageLink(const QString& text, const char* objectName, QWidget* page) {
  auto* link = new ClickedLabel(text, page);
  // The object name is optional: the open-source link passes null and is left unnamed.
  if (objectName) link->setObjectName(QString::fromLatin1(objectName));
  link->setStyleSheet(QString::fromLatin1(kPageLinkStyle));
  return link;
}

// The line height sits inside the HTML, so a new scale means building the whole text again from
// `privacyPlain`. Both that text and the label must be set before the call. At 1.25 the height is
// 31.25, cut to 31px.
void setPrivacyHtml(const InfoWidgets& w, double s) {
  w.privacyText->setText(
      QStringLiteral("<p style = 'line-height:%1px'>").arg(static_cast<int>(25 * s)) +
      w.privacyPlain + QStringLiteral("</p>"));
}

}  // namespace

SettingsLinks settingsLinksFromFile() {
  platform::settings::Settings s;
  std::string error;
  SettingsLinks links;
  // On failure the links are returned before a field is filled, so callers see three empty texts
  // and not a partly read file.
  if (!platform::settings::Load("", &s, &error)) {
    qWarning("settings: the link hosts cannot be read");
    return links;
  }
  links.webHost = QString::fromStdString(s.web_host);
  links.privacyHost = QString::fromStdString(s.privacy_host);
  links.productId = QString::fromStdString(s.product_id);
  return links;
}

// At 1.5 a title becomes 90 x 45 and the back buttons keep the plain pictures; at 1.75 it is 105 x
// 52 (52.5 cut) with the `_2x` ones. The disabled state reuses the normal picture.
void PanelLooks::scale(double s) const {
  for (QLabel* title : titles) setScaledSize(title, 60, 30, s);
  for (QLabel* heading : headings) heading->setFixedHeight(static_cast<int>(16 * s));
  const QString suffix = s > 1.5 ? QStringLiteral("_2x.png") : QStringLiteral(".png");
  for (SPushButton* back : backButtons) {
    back->setNormalPixmap(":/set/Set/back" + suffix);
    back->setHoverPixmap(":/set/Set/back_h" + suffix);
    back->setPressedPixmap(":/set/Set/back_p" + suffix);
    back->setDisabledPixmap(":/set/Set/back" + suffix);
  }
}

void PanelLooks::applyFonts(double s, double programScale) const {
  const QFont normal = dpiFont(s, 57);
  for (QWidget* w : texts) w->setFont(normal);
  // Titles get the font of a scale 0.25 higher than the page's, which sets them off from the
  // texts.
  for (QLabel* title : titles) title->setFont(dpiFont(s + 0.25, 57));
  for (QLabel* heading : headings) heading->setFont(dpiFont(s, 75));
  // Links follow the program's scale instead of the panel's `s`, so the two arguments can't be
  // swapped.
  QFont link = dpiFont(programScale, 57);
  link.setUnderline(true);
  for (QLabel* l : links) l->setFont(link);
}

// A width or height of 0 leaves that direction unfixed, as for the privacy heading, whose width
// stays with the layout. Fractions are cut: 95 x 25 at 1.25 gives 118 x 31.
void setScaledSize(QWidget* w, int width, int height, double s) {
  if (width > 0) w->setFixedWidth(static_cast<int>(width * s));
  if (height > 0) w->setFixedHeight(static_cast<int>(height * s));
}

// Appends the new button and title to `looks`; the page builders rely on this when they take
// `titles.last()` as their own title. The header has no parent until the caller adds it to a
// page's layout.
QWidget* buildPageHeader(const QString& title, PanelLooks* looks) {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setSpacing(5);
  row->setContentsMargins(0, 0, 0, 0);
  auto* back = new SPushButton(header);
  looks->backButtons << back;
  auto* label = new QLabel(title, header);
  looks->titles << label;
  row->addWidget(back);
  row->addWidget(label);
  row->addStretch();
  return header;
}

// Expects `entries` to be empty: positions in the list are the menu indexes, and the dot is
// attached by index.
QWidget* buildMenuPage(PanelLooks* looks, QList<QPushButton*>* entries, QLabel** redDot) {
  auto* page = new QWidget;
  auto* header = new QWidget(page);
  auto* row = new QHBoxLayout(header);
  row->setSpacing(5);
  row->setContentsMargins(10, 0, 0, 0);
  auto* close = new SPushButton(header);
  // The menu's close button joins the back buttons and so shares their pictures and scaling.
  looks->backButtons << close;
  auto* title = new QLabel(SetWidget::tr("设置"), header);
  title->setStyleSheet(QStringLiteral("color:#DFDCE1;"));
  looks->titles << title;
  row->addWidget(close);
  row->addWidget(title);
  row->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 20, 0, 0);
  layout->addWidget(header);
  layout->addSpacing(20);
  const QStringList texts = {SetWidget::tr("选项"), SetWidget::tr("隐私"), SetWidget::tr("关于"),
                             SetWidget::tr("帮助")};
  for (int i = 0; i < texts.size(); ++i) {
    auto* entry = new QPushButton(texts[i], page);
    entry->setFlat(true);
    entry->setObjectName(QString::number(i));
    entry->setStyleSheet(QString::fromLatin1(kMenuEntryStyle));
    *entries << entry;
    looks->texts << entry;
    layout->addWidget(entry);
  }
  // A child of the third entry (关于), so its position counts from that entry's corner and it moves
  // along with it.
  QLabel* dot = new QLabel(entries->at(2));
  dot->setPixmap(QPixmap(QStringLiteral(":/set/Set/red.png")));
  // Lets a click on the dot reach the entry underneath.
  dot->setAttribute(Qt::WA_TransparentForMouseEvents);
  dot->move(65, 10);
  // Hidden explicitly, so showing the page does not bring the dot up with the other children.
  dot->hide();
  *redDot = dot;
  layout->addStretch();
  return page;
}

void scaleMenuPage(const QList<QPushButton*>& entries, QLabel* redDot, double s) {
  for (QPushButton* entry : entries) setScaledSize(entry, 350, 35, s);
  // The dot is in no layout and must be placed by hand: at 1.25 it goes to (81, 12).
  redDot->move(static_cast<int>(65 * s), static_cast<int>(10 * s));
  // The dot grows with the entry it marks.
  redDot->setPixmap(QPixmap(s > 1.5 ? QStringLiteral(":/set/Set/red_2x.png")
                                    : QStringLiteral(":/set/Set/red.png")));
  // Without a layout the label would keep its old size and cut off the larger picture.
  redDot->adjustSize();
}

namespace {

// A page of the panel with its title header on top; the rest goes into *layout.
QWidget* headedPage(const QString& title, PanelLooks* looks, QVBoxLayout** layout) {
  // The page owns the layout handed back through the pointer. Adding the header to it also makes
  // the page the header's parent.
  auto* page = new QWidget;
  *layout = new QVBoxLayout(page);
  (*layout)->setContentsMargins(20, 20, 20, 20);
  (*layout)->setSpacing(10);
  (*layout)->addWidget(buildPageHeader(title, looks));
  return page;
}

}  // namespace

QWidget* buildPrivacyPage(InfoWidgets* w, PanelLooks* looks, double programScale) {
  QVBoxLayout* layout = nullptr;
  QWidget* page = headedPage(SetWidget::tr("隐私"), looks, &layout);
  w->privacyHeading = new QLabel(SetWidget::tr("保护您的隐私"), page);
  looks->headings << w->privacyHeading;
  w->privacyPlain = SetWidget::tr(
      "我们重视您的隐私保护，并深知个人信息对您的重要性。我们将通过本政策向您说明该产品将会如何收"
      "集、使用和存储您的个人信息、我们会如何保护您的个人信息以及您享有何种权利。");
  w->privacyText = new QLabel(page);
  w->privacyText->setWordWrap(true);
  looks->texts << w->privacyText;
  // Needs `privacyPlain` and `privacyText` from above. It gives the text a first line height,
  // which `scaleInfoPages` replaces later.
  setPrivacyHtml(*w, programScale);
  w->privacyLink = pageLink(SetWidget::tr("隐私政策"), "PrivacyLbl", page);
  looks->links << w->privacyLink;
  // `titles.last()` is this page's title only as long as no other header has been built since
  // `headedPage`.
  lightText({looks->titles.last(), w->privacyHeading, w->privacyText});
  layout->addWidget(w->privacyHeading);
  layout->addWidget(w->privacyText);
  layout->addWidget(w->privacyLink);
  layout->addStretch();
  return page;
}

QWidget* buildAboutPage(InfoWidgets* w, PanelLooks* looks, double programScale) {
  QVBoxLayout* layout = nullptr;
  QWidget* page = headedPage(SetWidget::tr("关于"), looks, &layout);
  layout->addSpacing(30);
  w->aboutLogo = new QLabel(page);
  w->aboutLogo->setPixmap(QPixmap(QStringLiteral(":/set/Set/setlogo.png")));
  layout->addWidget(w->aboutLogo, 0, Qt::AlignHCenter);
  layout->addSpacing(5);
  w->productLabel = new QLabel(SetWidget::tr("VarnekTessaly(服务端)"), page);
  w->versionLabel =
      new QLabel(SetWidget::tr("版本：v") + QString::fromLatin1(kProgramVersion), page);
  // The holder takes the status label's place in the layout, so the button below does not jump
  // when the label is shown or hidden.
  w->statusHolder = new QWidget(page);
  w->statusHolder->setFixedHeight(20);
  w->statusLabel =
      new QLabel(SetWidget::tr("您的VarnekTessaly(服务端)已是最新版本"), w->statusHolder);
  w->statusLabel->setAlignment(Qt::AlignCenter);
  w->statusLabel->hide();
  w->checkBtn = new QPushButton(SetWidget::tr("检测更新"), page);
  w->checkBtn->setObjectName(QStringLiteral("0"));
  w->codeLink = pageLink(SetWidget::tr("开源代码许可"), nullptr, page);
  w->agreementLink = pageLink(SetWidget::tr("Varnek许可和服务协议"), "LinkLabel", page);
  looks->links << w->codeLink << w->agreementLink;
  w->noticeLine = new QLabel(SetWidget::tr("Copyright © Varnek"), page);
  w->noticeLine->setStyleSheet(QStringLiteral("color:#838185;"));
  // This label is not in `looks->texts`, so `applyFonts` passes it by and its font is set here. It
  // is also left out of `lightText` because its style sheet gives it a colour.
  w->noticeLine->setFont(dpiFont(programScale));
  lightText({looks->titles.last(), w->productLabel, w->versionLabel, w->statusLabel});
  for (QLabel* l : {w->productLabel, w->versionLabel, w->statusLabel, w->noticeLine}) {
    l->setAlignment(Qt::AlignCenter);
  }
  looks->texts << w->productLabel << w->versionLabel << w->statusLabel << w->checkBtn;
  // A braced list in a range-for needs a single element type, hence the casts of the labels to
  // `QWidget*`.
  for (QWidget* part : {static_cast<QWidget*>(w->productLabel),
                        static_cast<QWidget*>(w->versionLabel), w->statusHolder}) {
    layout->addWidget(part, 0, Qt::AlignHCenter);
  }
  layout->addSpacing(10);
  layout->addWidget(w->checkBtn, 0, Qt::AlignHCenter);
  // Takes up the free height, which pushes the two links and the notice line to the bottom of the
  // page.
  layout->addStretch();
  for (QLabel* l :
       {static_cast<QLabel*>(w->codeLink), static_cast<QLabel*>(w->agreementLink), w->noticeLine}) {
    l->setAlignment(Qt::AlignCenter);
    layout->addWidget(l, 0, Qt::AlignHCenter);
  }
  return page;
}

// Both information pages must be built before this runs, as it uses the widgets of each without a
// null check.
void scaleInfoPages(const InfoWidgets& w, double s) {
  setScaledSize(w.privacyHeading, 0, 20, s);
  setScaledSize(w.privacyText, 300, 100, s);
  setPrivacyHtml(w, s);
  // Width and height at scale 1. The holder is 2 higher than the status label inside it: at 1.25
  // that is 27 against 25, both 325 wide.
  const QList<QPair<QWidget*, QSize>> sizes = {
      {w.privacyLink, {70, 20}},   {w.codeLink, {100, 20}},     {w.agreementLink, {200, 20}},
      {w.productLabel, {180, 20}}, {w.versionLabel, {120, 20}}, {w.statusHolder, {260, 22}},
      {w.statusLabel, {260, 20}},  {w.checkBtn, {95, 25}},      {w.noticeLine, {240, 20}}};
  for (const auto& [widget, size] : sizes) setScaledSize(widget, size.width(), size.height(), s);
  // The logo grows with the page: the larger drawing above 1.5, as the other pictures.
  const int side = static_cast<int>(64 * s);
  const QPixmap logo(s > 1.5 ? QStringLiteral(":/set/Set/setlogo_2x.png")
                             : QStringLiteral(":/set/Set/setlogo.png"));
  // A picture that already has the wanted size is used as it is, which spares it the resampling.
  // Otherwise it is fitted into the square with its proportions kept.
  w.aboutLogo->setPixmap(
      logo.size() == QSize(side, side)
          ? logo
          : logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  w.aboutLogo->setFixedSize(side, side);
}
