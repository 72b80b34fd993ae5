// A skin of the whole application: its compiled resource bundle and style sheet, found under
// resources/skins/Lumigrid/ beside the program, whatever name the program was started by.
#pragma once

#include <QString>

// GUI thread only: it sets the application's style sheet and palette.
class LuSkin {
public:
    LuSkin() = default;
    // Unregisters the bundle of the current skin.
    ~LuSkin();
    LuSkin(const LuSkin&) = delete;
    LuSkin& operator=(const LuSkin&) = delete;

    // Puts |skin|'s bundle in place of the current one's, then applies its style sheet and
    // the palette colour the style sheet names. False, logged, when the bundle or the style
    // sheet is missing; |skin| is the current skin either way.
    bool Load(const QString& skin);

private:
    QString PathOf(const QString& skin, const char* suffix) const;

    QString app_dir_;
    QString app_name_;
    QString name_;  // empty until the first Load
};
