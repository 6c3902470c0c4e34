// The first-run privacy notice in the gallery.

#include "client/tests/gallery/gallery.hpp"

namespace velmo::client::gallery {
namespace {

const Registration privacyScenes{
    {.screen = u"privacy"_qs, .state = u"notice"_qs, .qml = u"import Velmo\nPrivacyNoticeScreen {}"_qs},
};

}  // namespace
}  // namespace velmo::client::gallery
