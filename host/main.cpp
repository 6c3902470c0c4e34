// velmo-vpn: keeps one client per user session, opens its window and runs the client in it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>
#include <exception>

#include "client/lib/client_main.hpp"
#include "host/forward_channel.hpp"
#include "host/graphics_choice.hpp"
#include "host/host_log.hpp"
#include "host/host_window.hpp"
#include "host/instance_lock.hpp"
#include "host/native_desktop.hpp"
#include "host/title_bar_follower.hpp"

using namespace Qt::StringLiterals;

namespace velmo::host {

Q_LOGGING_CATEGORY(hostLog, "velmo.host", QtWarningMsg)

namespace {

// Ends the event loop with `code`, also when called before the loop runs.
void exitSoon(int code) {
  // Queued, because QCoreApplication::exit does nothing while no event loop runs; the posted call
  // waits until exec() picks it up.
  QMetaObject::invokeMethod(
      qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// The view is taken by reference and has to outlive the coroutine; the arguments and the timer are
// copies, so they stay valid across each suspension.
QCoro::Task<void> startClient(QQuickView& view, QStringList arguments, QElapsedTimer sinceStart) {
  try {
    QCoro::Task<void> clientMain = velmo::client::main(view, std::move(arguments));
    co_await clientMain;
  } catch (const std::exception& error) {
    qCCritical(hostLog) << "client start-up failed:" << error.what();
    exitSoon(1);
    co_return;
  }
  qCInfo(hostLog) << "client started" << sinceStart.elapsed() << "ms after start";
  // A QML load error doesn't throw, it leaves the view without a root object, so the catch above
  // would miss it.
  if (view.rootObject() == nullptr) {
    qCCritical(hostLog) << "the client gave the window no content:" << view.errors();
    exitSoon(1);
    co_return;
  }
  showAfterFirstFrame(view, sinceStart);
}

// Locals are destroyed in reverse order: the view goes before the channel, both go before the
// application, and the COM apartment goes last.
int runWindow(int argc, char* argv[], const QElapsedTimer& sinceStart, bool ownsInstance) {
  ComApartment com;
  QGuiApplication app(argc, argv);
  // Without it Qt's X11 titles read "velmo VPN — velmo-vpn".
  QGuiApplication::setApplicationDisplayName(u"velmo VPN"_s);
  QGuiApplication::setDesktopFileName(u"velmo-vpn"_s);
  std::unique_ptr<ForwardChannel> channel;
  if (ownsInstance) channel = ForwardChannel::listen();

  // Qt Quick takes the graphics API only before the first QQuickWindow exists, so this has to stay
  // above the view.
  if (preferSoftwareRenderer()) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(hostLog)
        << "drawing with Qt Quick's software renderer: OpenGL here would be a software rasterizer";
  }
  QQuickView view;
  placeHostWindow(view);
  TitleBarFollower titleBar(view);
  app.installNativeEventFilter(&titleBar);
  // With the view as context object the connection ends with the view, so the captured reference
  // isn't used after it.
  if (channel)
    QObject::connect(channel.get(), &ForwardChannel::forwardRequested, &view,
                     [&view](const QByteArray& token) { bringForward(view, token); });

  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();  // the client gets the arguments after the program's name
  qCInfo(hostLog) << "window created" << sinceStart.elapsed() << "ms after start";
  // A QCoro task starts running at once, so start-up can fail before exec() is reached; exitSoon's
  // queued call then ends the loop with 1.
  QCoro::Task<void> client = startClient(view, std::move(arguments), sinceStart);
  const int code = QGuiApplication::exec();
  app.removeNativeEventFilter(&titleBar);
  return code;
}

}  // namespace
}  // namespace velmo::host

int main(int argc, char* argv[]) {
  using namespace velmo::host;
  QElapsedTimer sinceStart;
  sinceStart.start();

  velmo::Result<InstanceLock> lock = InstanceLock::claim();
  // The claim succeeded but another instance holds it: this start passes its request on and exits
  // 0, even when no answer comes.
  if (lock && !lock->owned()) {
    QCoreApplication app(argc, argv);  // the local socket needs one
    if (!ForwardChannel::askRunningInstance()) qCWarning(hostLog) << "the running instance did not answer";
    return 0;
  }
  attachConsole();
  // Two windows are better than none.
  if (!lock)
    qCWarning(hostLog).noquote() << "runs without a single-instance check:" << lock.error().text().c_str();
  // An unowned lock has returned above, so has_value() means owned here; after a failed claim it
  // is false and no channel listens.
  return runWindow(argc, argv, sinceStart, lock.has_value());
}
