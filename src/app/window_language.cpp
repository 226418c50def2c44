#include "app/window_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtChineseTexts(QCoreApplication& app) {
    // Owned by the application: it has to live as long as the texts are shown.
    auto* texts = new QTranslator(&app);
    // "qt_zh_CN" bundles qtbase's texts (buttons, file dialog, edit menus).
    if (!texts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"),
                     QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete texts;
        return false;
    }
    return app.installTranslator(texts);
}
