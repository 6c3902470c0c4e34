#pragma once
// The fonts the client brings along.

namespace velmo::client {

// Adds the bundled colour emoji font (family "Noto Color Emoji", Theme.emojiFamily) when the build has
// one. A flag goes in a text of its own in that family: as a fallback for whole texts it would also
// lend its wide spaces and digits. Call once the QGuiApplication exists.
void installBundledFonts();

}  // namespace velmo::client
