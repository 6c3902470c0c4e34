# The first-run privacy notice.
qt_target_qml_sources(app QML_FILES
  lib/features/privacy/PrivacyNoticeScreen.qml
  lib/features/privacy/PrivacySection.qml)

if(VELMO_BUILD_TESTS)
  velmo_gallery_scenes(tests/gallery/privacy_scenes.cpp)
endif()
