#pragma once
// The process setup shared by the UI tests and the gallery: Qt Quick's software renderer (no GPU on
// the offscreen platform), the module's import path and the app's bundled fonts.

class QQmlEngine;

namespace velmo::client::testing {

// Before the QGuiApplication is created.
void prepareUiProcess();
// After it exists.
void prepareUiApplication();
void prepareUiEngine(QQmlEngine& engine);

}  // namespace velmo::client::testing
