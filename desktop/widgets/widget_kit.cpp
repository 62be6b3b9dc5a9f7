#include "desktop/widgets/widget_kit.h"

#include <QFile>
#include <QFont>

#include "desktop/foundation/settings_store.h"

namespace {
// Process-wide: the kit's static entry points (SMessageBox::showMessage, MyToastWidget::showToast)
// take no context, yet scale by the store and ask through the asker.
SettingsStore* g_config = nullptr;
MessageAsker* g_asker = nullptr;
}  // namespace

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
static void initKitResources() { Q_INIT_RESOURCE(tessaly_widgets); }

void initWidgetKit(SettingsStore* config) {
  // rcc's registration lives in a static library: without an explicit call the linker drops it.
  initKitResources();
  QFont::insertSubstitution(kitFontFamily(), QStringLiteral("WenQuanYi Micro Hei"));
  g_config = config;
}

SettingsStore* widgetKitConfig() { return g_config; }

MessageAsker* setKitAsker(MessageAsker* asker) {
  MessageAsker* previous = g_asker;
  g_asker = asker;
  return previous;
}

MessageAsker* kitAsker() { return g_asker; }

double kitScale(const SettingsStore* config) { return config ? config->dpiscale : 1.0; }

QString kitStyleSheet(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
