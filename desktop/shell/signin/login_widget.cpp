/*
 * Sets up the sign-in window and joins its helpers together. Construction reads the machine
 * identity from a library opened at run time, builds the pages, registers the window with the
 * account listeners and writes the local server's address into the shared settings. Later calls
 * are mostly forwarded: the account library's sign-in to m_signIn, the local server's to m_stored.
 * A listener's result arrives as loginover or loginerror, is stored in the window and is then
 * announced by varnekloginover. Destruction detaches the listeners again.
 */
#include "desktop/shell/signin/login_widget.h"

#include <dlfcn.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/web_pages.h"
#include "desktop/shell/signin/account_listeners.h"
#include "desktop/shell/signin/account_sign_in.h"
#include "desktop/shell/signin/first_use_folder.h"
#include "desktop/shell/signin/first_use_pin.h"
#include "desktop/shell/signin/login_host.h"
#include "desktop/shell/signin/stored_sign_in.h"

// The window's style sheets live in this static library's own resource file.
static void initSigninResources() { Q_INIT_RESOURCE(signin); }

namespace {

using Getter = int (*)(char*);

// A getter's text, or empty when the getter is missing or reports none (even if it wrote).
QByteArray readGetter(void* library, const char* name) {
  auto getter = reinterpret_cast<Getter>(dlsym(library, name));
  if (getter == nullptr) return QByteArray();
  char buffer[256] = {};
  const int length = getter(buffer);
  // The length serves only as a success flag; the text itself runs to the first zero byte, and the
  // last byte is forced to zero so that a full buffer still ends.
  if (length <= 0) return QByteArray();
  buffer[255] = 0;
  return QByteArray(buffer);
}

}  // namespace

// Members initialise in the header's order, so m_services and m_pin must stay declared above
// m_signIn and m_stored, which are built from them.
LoginWidget::LoginWidget(QWidget* parent, LoginHost* host, SettingsStore* config,
                         const SigninServices& services)
    : SDragableShadowWidget(parent),
      m_host(host),
      m_config(config),
      m_services(services),
      m_pin(new FirstUsePin(*this, config, services.errorHandle)),
      m_folder(new FirstUseFolder(*this, host, config, services.errorHandle)),
      m_signIn(std::make_unique<AccountSignIn>(*this, config, m_services)),
      m_stored(std::make_unique<StoredSignIn>(*this, host, config, m_services, *m_pin,
                                              m_bUpdateCheckPending)) {
  // Must come before the style sheet is opened below: resources in a static library do not
  // register themselves, and a failed open leaves the window unstyled without any message.
  initSigninResources();
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("loginwidget"));
  readMachineIdentity();
  m_scale = m_host->dpiScale();
  buildUi();
  QFile qss(QStringLiteral(":/qss/Qss/Login.qss"));
  if (qss.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(qss.readAll()));
  if (m_services.loginListener != nullptr) m_services.loginListener->setWindow(this);
  if (m_services.logoutListener != nullptr) m_services.logoutListener->setWindow(this);
  // The one writer of the local server's address.
  m_config->m_httpConf.host = m_services.settings.listenHost;
  m_config->m_httpConf.port = m_services.settings.listenPort;
  m_bUpdateCheckPending = true;
  connectAccountSignals();
  setFocusPolicy(Qt::ClickFocus);
  setFocus(Qt::OtherFocusReason);
}

// The listeners are not owned here and can outlive the window, so they must drop their pointer to
// it.
LoginWidget::~LoginWidget() {
  if (m_services.loginListener != nullptr) m_services.loginListener->setWindow(nullptr);
  if (m_services.logoutListener != nullptr) m_services.logoutListener->setWindow(nullptr);
  // Gives up only the handle; RTLD_NODELETE keeps the library loaded.
  if (m_hSmbios != nullptr) dlclose(m_hSmbios);
}

// The identity fields stay empty when the library cannot be opened or has no smbios_init, and the
// sign-in goes on without them. The getters are called only after smbios_init.
void LoginWidget::readMachineIdentity() {
  QString path = m_services.settings.smbiosPath;
  if (path.isEmpty()) path = QCoreApplication::applicationDirPath() + "/libs/smbios.so";
  // The library keeps process-wide state (its settings) that must outlive our handle.
  m_hSmbios = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_hSmbios == nullptr) {
    // A test expects this exact text.
    qInfo() << "load smbios.dll error";
  } else if (auto init = reinterpret_cast<int (*)()>(dlsym(m_hSmbios, "smbios_init"))) {
    init();
    m_sBios = QString::fromUtf8(readGetter(m_hSmbios, "smbios_bios_version"));
    m_sBoard = QString::fromUtf8(readGetter(m_hSmbios, "smbios_board_product"));
    const QByteArray serial = readGetter(m_hSmbios, "smbios_sn");
    // Without a serial the uuid is left as it was, since the hash of an empty text would be the
    // same on each such machine.
    if (!serial.isEmpty()) {
      // The bytes are read as Latin-1 and hashed as UTF-8, so 0xE9 goes in as C3 A9 while plain
      // ASCII is unchanged. Another conversion would give such machines a different uuid.
      const QByteArray utf8 = QString::fromLatin1(serial).toUtf8();
      const QString uuid =
          QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex());
      qInfo() << "uuid" << uuid;
      m_config->m_httpConf.uuid = uuid;
    }
    m_sSysVersion = QString::fromUtf8(readGetter(m_hSmbios, "smbios_sysinfo_version"));
    m_sSysProduct = QString::fromUtf8(readGetter(m_hSmbios, "smbios_sysinfo_product"));
  }
  qInfo() << "m_sBios" << m_sBios;
  qInfo() << "m_sBoard" << m_sBoard;
  qInfo() << "m_sSysVersion" << m_sSysVersion;
  qInfo() << "m_sSysProduct" << m_sSysProduct;
}

// Both result handlers store the outcome before they emit varnekloginover, so whoever waits for
// that signal can read loginOk() and loginError() at once.
void LoginWidget::connectAccountSignals() {
  connect(this, &LoginWidget::loginover, this, [this](QString) {
    m_bLoginOk = true;
    emit varnekloginover();
  });
  connect(this, &LoginWidget::loginerror, this, [this](QString error) {
    m_bLoginOk = false;
    m_sLoginError = error;
    emit varnekloginover();
  });
  connect(this, &LoginWidget::OnLinkOpenUrlSignal, this,
          [this](QString url) { m_host->showCode2Widget(url); });
  connect(this, &SDragableShadowWidget::MouseReleaseSignal, this,
          [this] { m_host->MouseReleaseSlot(); });
}

// The named operations of the local server's sign-in; the work is the stored sign-in room's.
void LoginWidget::startLogin() { m_stored->start(); }

void LoginWidget::onLoginClicked() { m_stored->signInClicked(); }

void LoginWidget::onNetworkRestored() { m_stored->networkRestored(); }

bool LoginWidget::GetServerinfo() { return m_stored->readServerInfo(); }

bool LoginWidget::doAutoLogin() { return m_stored->accessWithToken(); }

bool LoginWidget::loginWithStoredTokens() { return m_stored->useStoredTokens(); }

bool LoginWidget::GetBackUpDir() { return m_stored->readBackupFolder(); }

QString LoginWidget::defaultBackupFolder() { return QDir::homePath() + "/Tessaly"; }

bool LoginWidget::doLogin() { return m_signIn->run(); }

// Serves both links and tells them apart by the sender's object name, so it works only when
// reached through a signal. With another name, or called directly, it emits an empty address.
void LoginWidget::OpenUrlSlot() {
  const QString name = sender() != nullptr ? sender()->objectName() : QString();
  const SigninSettings& s = m_services.settings;
  QString url;
  if (name == QLatin1String("LinkLabel")) {
    url = agreementPageAddress(s.webHost);
  } else if (name == QLatin1String("PrivacyLbl")) {
    url = QStringLiteral("https://%1/products/%2.html").arg(s.privacyHost, s.productId);
  }
  emit OnLinkOpenUrlSignal(url);
}

void LoginWidget::onClose() {
  // Leaving page 1 with no folder entered means setup was not finished, so the sign-in does not
  // count.
  if (m_ui.stack->currentIndex() == 1 && m_ui.folderEdit->text().isEmpty()) {
    m_config->islogin = false;
  }
  // Set before reject() so that it is already in force when the window goes away.
  QApplication::setQuitOnLastWindowClosed(true);
  reject();
}

// Retries the stored sign-in after 100 ms, but only when serial number, refresh token and session
// are all present. The timer is tied to the window, so it does not fire once the window is
// destroyed.
void LoginWidget::getDomain() {
  const VarnekPC::UserInfo& user = m_config->user;
  if (user.sn.isEmpty() || user.refreshtoken.isEmpty() || user.session.isEmpty()) return;
  QTimer::singleShot(100, this, &LoginWidget::onLoginClicked);
}

void LoginWidget::updateUserList() { m_signIn->mergeUserList(); }

void LoginWidget::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor(0x27, 0x26, 0x29));
  // A one-pixel pen draws one pixel beyond the given width and height, hence the minus one that
  // keeps the right and bottom edges visible.
  painter.drawRect(0, 0, width() - 1, height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x05, 0x05, 0x05));
  // Starts inside the frame so that the border stays uncovered. The height is cut to whole pixels:
  // at scale 1.5, 35 becomes 52.5 and then 52.
  painter.drawRect(1, 1, width() - 2, int(35 * m_scale));
}
