// Every text a person sees is Chinese, Qt's own too: the buttons of its message boxes, its file
// dialog, the right-click menu of the code boxes. Qt's Chinese translations (Debian's
// qttranslations5-l10n) are loaded whatever the desktop's locale, as the program's own texts are.
#pragma once

class QCoreApplication;

// Installs Qt's zh_CN translations into app; false (and English Qt texts) when they are not
// installed.
bool installQtChineseTexts(QCoreApplication& app);
