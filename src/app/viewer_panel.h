// The small pop-up the viewers' count in the control bar opens: each viewer who watches (address,
// browser, since when, the quality it gets) with a button that ends it, and the switch that pauses
// sharing for everyone.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>
#include <vector>

#include "engine/p2p/rill_viewer_listener.h"

class ViewerPanel : public QFrame {
    Q_OBJECT

  public:
    explicit ViewerPanel(QWidget* parent = nullptr);

    void setViewers(const std::vector<RillViewer>& viewers);
    // The quality line of each listed viewer (rung and estimate).
    void setLinks(const std::vector<RillViewerLink>& links);
    void setPaused(bool paused);
    // Opens above anchor's top edge, centred on it, inside anchor's window.
    void popUpAbove(QWidget* anchor);

    // For tests.
    QCheckBox* pauseSwitch() const { return pause_; }
    QPushButton* endButton(int32_t uid) const;
    int rowCount() const { return static_cast<int>(rows_.size()); }
    QString rowText(int32_t uid) const;

  signals:
    void endViewer(int32_t uid);
    void pausedChanged(bool paused);

  private:
    struct Row {
        QWidget* widget = nullptr;
        QLabel* detail = nullptr;
        QLabel* link = nullptr;
        QPushButton* end = nullptr;
    };

    QLabel* title_;
    QCheckBox* pause_;
    QLabel* empty_;
    QVBoxLayout* list_;
    std::map<int32_t, Row> rows_;
};

// "第 1 档 · 2.4 Mbit/s" (the best rung is the first); "" when nothing is known yet.
QString viewerLinkText(const RillViewerLink& link);
