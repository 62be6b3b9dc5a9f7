// TessalyUnInstall: one instance per user; a second start raises the first window and leaves.
#include <QApplication>

#include "desktop/foundation/raster_only.h"
#include "desktop/foundation/single_application.h"
#include "desktop/widgets/widget_kit.h"
#include "uninstaller/main_widget.h"
#include "uninstaller/uninstaller_look.h"

int main(int argc, char** argv) {
  skipGlProbe();
  // Qt reads this attribute while the application object is constructed, so it has to be set
  // first; the window's layout is in fixed pixels.
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  const QString id = QStringLiteral("varnek_pc_client_uninstall");
  SingleApplication single(id);
  if (single.isRunning()) {
    // The id is also the message text: MainWidget::messageReceived ignores any other non-empty
    // text, so this literal and kSingleInstanceId must stay equal.
    single.sendMessage(id, 5000);
    return 0;
  }
  WidgetKit kit(nullptr);
  initUninstallerLook(&kit);
  MainWidget window(UninstallPlatform::fromEnvironment());
  QObject::connect(&single, &SingleApplication::messageReceived, &window,
                   &MainWidget::messageReceived);
  window.setWindowTitle(QString::fromLocal8Bit("卸载"));
  window.show();
  return app.exec();
}
