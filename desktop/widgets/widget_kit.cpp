#include "desktop/widgets/widget_kit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

#include "desktop/foundation/settings_store.h"

namespace {

// The last kit made directly under `owner`, or null.
WidgetKit* kitUnder(const QObject* owner) {
  const QObjectList& children = owner->children();
  for (auto it = children.crbegin(); it != children.crend(); ++it) {
    if (auto* kit = qobject_cast<WidgetKit*>(*it)) return kit;
  }
  return nullptr;
}

}  // namespace

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
static void initKitResources() { Q_INIT_RESOURCE(tessaly_widgets); }

void initWidgetKit() {
  // rcc's registration lives in a static library: without an explicit call the linker drops it.
  initKitResources();
  QFont::insertSubstitution(kitFontFamily(), QStringLiteral("WenQuanYi Micro Hei"));
}

void installQtChinese() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QStringLiteral("qt_zh_CN"),
                       QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
}

WidgetKit::WidgetKit(SettingsStore* config, QObject* owner)
    : QObject(owner ? owner : QCoreApplication::instance()), m_config(config) {}

WidgetKit::~WidgetKit() = default;

MessageAsker* WidgetKit::setAsker(MessageAsker* asker) {
  MessageAsker* previous = m_asker;
  m_asker = asker;
  return previous;
}

WidgetKit* WidgetKit::of(const QObject* from) {
  for (const QObject* o = from; o != nullptr; o = o->parent()) {
    if (WidgetKit* kit = kitUnder(o)) return kit;
  }
  // A top-level window has no parent: the application is the owner every window reaches.
  const QCoreApplication* app = QCoreApplication::instance();
  return app ? kitUnder(app) : nullptr;
}

SettingsStore* kitConfig(const QObject* from) {
  const WidgetKit* kit = WidgetKit::of(from);
  return kit ? kit->config() : nullptr;
}

double kitScale(const SettingsStore* config) { return config ? config->dpiscale : 1.0; }

QString kitStyleSheet(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
