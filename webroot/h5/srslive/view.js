// The live-view picture on a phone, where a desktop shown a few hundred pixels wide leaves its text
// unreadable: pinch to zoom, drag to pan when zoomed, double-tap to zoom into a spot and again to
// fit, and a full-screen mode. The player (app.min.js) loads this file once its page is set up.
//
// The video moves into a clipping "stage" that takes its place in the page. The picture is laid
// out at its zoomed size and only moved with a translation, so the browser draws it from the
// stream's own frames at the zoomed size (a scale() transform may be drawn from a bitmap made at
// the fitted size and scaled up: blurry text). The picture never leaves the stage: zoomed, it
// covers the stage with no margin beyond its edges; smaller than the stage along an axis, it sits
// centred along it.
(function () {
  'use strict';

  var TEXTS = {
    full: '全屏',
    exitFull: '退出全屏',
    touchTip: '双指张合可缩放画面，双击放大或还原'
  };
  var MAX_ZOOM = 5;          // or twice 1:1 device pixels when that is more (a 4K desktop)
  var DOUBLE_TAP_ZOOM = 2.5; // or 1:1 device pixels when that is more
  var TAP_MS = 300;          // longest tap, and longest pause between the taps of a double tap
  var TAP_SLOP = 10;         // CSS px a finger may move during a tap
  var DOUBLE_TAP_SLOP = 40;  // CSS px between the two taps of a double tap
  // A phone held sideways: a short viewport and a finger for a pointer.
  var PHONE_LANDSCAPE = '(orientation: landscape) and (max-height: 540px) and (pointer: coarse)';

  var stage = null;
  var video = null;
  var zoom = 1;
  var ox = 0, oy = 0;        // the picture's top-left corner in the stage, CSS px
  var centre = null;         // the picture's point at the stage's centre, kept across a resize
  var pointers = {};         // the fingers (or the mouse) on the stage: id -> {x, y}
  var gesture = null;        // the pinch or drag in progress
  var tap = null;            // the touch that may still become a tap
  var lastTap = null;        // the tap before it, for a double tap
  var lastPointerType = '';
  var cssFull = false;       // the full-viewport mode (no Fullscreen API, or a phone turned sideways)
  var autoFull = false;      // that mode entered by turning the phone
  var dismissed = false;     // left while sideways: not entered again until the phone is upright

  function dpr() { return window.devicePixelRatio || 1; }
  // Device pixels: the picture's edges and size on whole device pixels keep it crisp.
  function snap(v) { return Math.round(v * dpr()) / dpr(); }

  function stageSize() { return { w: stage.clientWidth, h: stage.clientHeight }; }

  // The picture at zoom 1: the stream's shape fitted into the stage (the stage's own shape before
  // the first frame).
  function fitSize(s) {
    var vw = video.videoWidth, vh = video.videoHeight;
    if (!vw || !vh || !s.w || !s.h) return { w: s.w, h: s.h };
    var k = Math.min(s.w / vw, s.h / vh);
    return { w: vw * k, h: vh * k };
  }

  // The zoom at which one pixel of the desktop is one pixel of the screen.
  function oneToOne(fit) {
    return video.videoWidth && fit.w ? video.videoWidth / (fit.w * dpr()) : 1;
  }

  function clampZoom(z, fit) {
    return Math.min(Math.max(z, 1), Math.max(MAX_ZOOM, 2 * oneToOne(fit)));
  }

  // One axis: a picture larger than the room covers it, a smaller one sits centred.
  function bound(offset, size, room) {
    if (size <= room) return (room - size) / 2;
    return Math.min(0, Math.max(room - size, offset));
  }

  // Safari before 15 has no CSS aspect-ratio: the stage gets its 16:9 height from here instead.
  var NO_ASPECT_RATIO = !(window.CSS && CSS.supports && CSS.supports('aspect-ratio', '16 / 9'));

  function render() {
    if (NO_ASPECT_RATIO) stage.style.height = isFull() ? '' : stage.clientWidth * 9 / 16 + 'px';
    var s = stageSize();
    var fit = fitSize(s);
    zoom = clampZoom(zoom, fit);
    var w = snap(fit.w * zoom), h = snap(fit.h * zoom);
    ox = bound(ox, w, s.w);
    oy = bound(oy, h, s.h);
    video.style.width = w + 'px';
    video.style.height = h + 'px';
    video.style.transform = 'translate(' + snap(ox) + 'px, ' + snap(oy) + 'px)';
    // Shrunk, or enlarged up to twice, the smooth (bilinear) default suits the picture best:
    // nearest-neighbour would drop or unevenly double the desktop's pixels and make text ragged.
    // From two device pixels per desktop pixel on, smoothing only blurs the edges of letters, while
    // "pixelated" keeps each desktop pixel a sharp square: the text reads as it does on the PC.
    video.style.imageRendering = video.videoWidth && w * dpr() >= 2 * video.videoWidth ? 'pixelated' : '';
    stage.classList.toggle('zoomed', zoom > 1.001);
    centre = { fx: w ? (s.w / 2 - ox) / w : 0.5, fy: h ? (s.h / 2 - oy) / h : 0.5, w: s.w, h: s.h };
  }

  // Zoom to z with the picture's point (fx, fy) (fractions of its width and height) at the stage
  // point (x, y), as far as the picture's bounds allow.
  function place(z, fx, fy, x, y) {
    var fit = fitSize(stageSize());
    zoom = clampZoom(z, fit);
    ox = x - fx * snap(fit.w * zoom);
    oy = y - fy * snap(fit.h * zoom);
    render();
  }

  // The picture's point under the stage point (x, y), as fractions of its width and height.
  function pictureAt(x, y) {
    var w = parseFloat(video.style.width) || 1, h = parseFloat(video.style.height) || 1;
    return { fx: (x - ox) / w, fy: (y - oy) / h };
  }

  // A new stage size (full screen, a turned phone) or a new stream size: the same zoom, centred on
  // the same point of the picture.
  function relayout() {
    var s = stageSize();
    if (centre && (centre.w !== s.w || centre.h !== s.h)) place(zoom, centre.fx, centre.fy, s.w / 2, s.h / 2);
    else render();
  }

  // ---- gestures --------------------------------------------------------------------------------

  function stagePoint(e) {
    var r = stage.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }

  function ids() { return Object.keys(pointers); }

  // Starts the gesture the fingers now on the stage make: two (or more) pinch, one drags.
  function begin() {
    var list = ids().map(function (id) { return pointers[id]; });
    if (list.length >= 2) {
      var a = list[0], b = list[1];
      var mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
      gesture = { pinch: true, a: ids()[0], b: ids()[1], zoom: zoom,
                  dist: Math.max(Math.hypot(a.x - b.x, a.y - b.y), 1), anchor: pictureAt(mid.x, mid.y) };
    } else if (list.length === 1) {
      gesture = { pinch: false, id: ids()[0], x: list[0].x, y: list[0].y, ox: ox, oy: oy };
    } else {
      gesture = null;
    }
  }

  function move() {
    if (!gesture) return;
    if (gesture.pinch) {
      var a = pointers[gesture.a], b = pointers[gesture.b];
      if (!a || !b) return;
      var z = gesture.zoom * Math.hypot(a.x - b.x, a.y - b.y) / gesture.dist;
      // The picture's point that was between the fingers stays between them: spreading zooms there,
      // moving both fingers pans.
      place(z, gesture.anchor.fx, gesture.anchor.fy, (a.x + b.x) / 2, (a.y + b.y) / 2);
    } else {
      var p = pointers[gesture.id];
      if (!p) return;
      ox = gesture.ox + (p.x - gesture.x);
      oy = gesture.oy + (p.y - gesture.y);
      render();
    }
  }

  function toggleZoomAt(x, y) {
    if (zoom > 1.001) {
      zoom = 1;
      render();
      return;
    }
    var at = pictureAt(x, y);
    place(Math.max(DOUBLE_TAP_ZOOM, oneToOne(fitSize(stageSize()))), at.fx, at.fy, x, y);
  }

  // A finger that went down and up again quickly without moving; two of them close together in
  // time and place are a double tap. A mouse has its double click (full screen) instead.
  function tapped(e, p) {
    var t = tap;
    tap = null;
    if (!t || e.pointerType === 'mouse' || e.timeStamp - t.t > TAP_MS ||
        Math.hypot(p.x - t.x, p.y - t.y) > TAP_SLOP) {
      lastTap = null;
      return;
    }
    if (lastTap && t.t - lastTap.t <= TAP_MS && Math.hypot(p.x - lastTap.x, p.y - lastTap.y) <= DOUBLE_TAP_SLOP) {
      lastTap = null;
      toggleZoomAt(p.x, p.y);
    } else {
      lastTap = { x: p.x, y: p.y, t: e.timeStamp };
    }
  }

  function onDown(e) {
    lastPointerType = e.pointerType;
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    if (e.target.closest && e.target.closest('button')) return;
    var p = stagePoint(e);
    pointers[e.pointerId] = p;
    // Moves outside the stage still belong to this gesture.
    if (stage.setPointerCapture) { try { stage.setPointerCapture(e.pointerId); } catch (err) { /* gone */ } }
    tap = ids().length === 1 ? { x: p.x, y: p.y, t: e.timeStamp } : null;
    begin();
    if (e.pointerType === 'mouse') e.preventDefault();  // no text selection while dragging
  }

  function onMove(e) {
    if (!pointers[e.pointerId]) return;
    pointers[e.pointerId] = stagePoint(e);
    move();
  }

  function onUp(e) {
    if (!pointers[e.pointerId]) return;
    var p = stagePoint(e);
    delete pointers[e.pointerId];
    if (e.type === 'pointerup' && !ids().length) tapped(e, p);
    else tap = null;
    // The fingers left go on from where the picture is now.
    begin();
  }

  function onWheel(e) {
    // A laptop's touchpad pinch arrives as a wheel with ctrlKey (as does Ctrl + wheel); a plain
    // wheel scrolls the page.
    if (!e.ctrlKey) return;
    e.preventDefault();
    var p = stagePoint(e);
    var at = pictureAt(p.x, p.y);
    place(zoom * Math.exp(-e.deltaY / 200), at.fx, at.fy, p.x, p.y);
  }

  // ---- full screen -----------------------------------------------------------------------------

  function fullscreenElement() { return document.fullscreenElement || document.webkitFullscreenElement || null; }

  function isFull() { return cssFull || fullscreenElement() === stage; }

  function setCssFull(on) {
    cssFull = on;
    if (!on) autoFull = false;
    document.documentElement.classList.toggle('rill-full', on);
    relayout();
  }

  function lockLandscape() {
    // Allowed only in full screen and only on some phones; elsewhere the picture simply fills the
    // screen the way the phone is held.
    var o = window.screen && screen.orientation;
    if (o && o.lock) o.lock('landscape').catch(function () {});
  }

  function unlockOrientation() {
    var o = window.screen && screen.orientation;
    if (o && o.unlock) { try { o.unlock(); } catch (err) { /* never locked */ } }
  }

  function enterFull() {
    if (isFull()) return;
    var request = stage.requestFullscreen || stage.webkitRequestFullscreen;
    if (!request) {
      // An iPhone's Safari has the Fullscreen API for its own video player only
      // (webkitEnterFullscreen), where no zoom of ours works; the page fills the screen instead.
      setCssFull(true);
      return;
    }
    var result;
    try { result = request.call(stage); } catch (err) { setCssFull(true); return; }
    if (result && result.then) result.then(lockLandscape, function () { setCssFull(true); });
  }

  function exitFull() {
    if (fullscreenElement() === stage) {
      var exit = document.exitFullscreen || document.webkitExitFullscreen;
      if (exit) {
        var done = exit.call(document);
        if (done && done.catch) done.catch(function () {});
      }
    }
    if (cssFull) {
      if (autoFull) dismissed = true;
      setCssFull(false);
    }
  }

  function onFullscreenChange() {
    if (fullscreenElement() !== stage) unlockOrientation();
    relayout();
  }

  function isPlaying() {
    return /^(playing|muted)$/.test(document.documentElement.getAttribute('data-player') || '');
  }

  // A phone turned sideways while playing fills the screen with the picture, and turned upright
  // again shows the page. A turn is no user gesture, so the Fullscreen API would refuse it: this is
  // the full-viewport mode, which needs none.
  function followOrientation(sideways) {
    if (!sideways) {
      dismissed = false;
      if (autoFull) setCssFull(false);
    } else if (isPlaying() && !isFull() && !dismissed) {
      setCssFull(true);
      autoFull = true;
    }
  }

  // ---- set-up ----------------------------------------------------------------------------------

  function button(text, className, onClick) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.textContent = text;
    b.addEventListener('click', onClick);
    return b;
  }

  function attach() {
    video = document.getElementById('rtc_media_player');
    if (!video || stage) return;
    stage = document.createElement('div');
    stage.className = 'video-stage';
    video.parentNode.insertBefore(stage, video);
    stage.appendChild(video);
    stage.appendChild(button(TEXTS.exitFull, 'stage-exit', exitFull));

    var row = document.querySelector('.url-container');
    if (row && !document.getElementById('btn_fullscreen')) {
      var full = button(TEXTS.full, '', enterFull);
      full.id = 'btn_fullscreen';
      row.appendChild(full);
    }
    var tip = document.createElement('div');
    tip.className = 'player-tip touch-tip';
    tip.textContent = TEXTS.touchTip;
    var oldTip = stage.parentNode.querySelector('.player-tip');
    stage.parentNode.insertBefore(tip, oldTip ? oldTip.nextSibling : null);

    stage.addEventListener('pointerdown', onDown);
    stage.addEventListener('pointermove', onMove);
    stage.addEventListener('pointerup', onUp);
    stage.addEventListener('pointercancel', onUp);
    stage.addEventListener('lostpointercapture', onUp);
    stage.addEventListener('wheel', onWheel, { passive: false });
    // Safari's own pinch (it ignores the page's "user-scalable=no"), on top of touch-action.
    stage.addEventListener('gesturestart', function (e) { e.preventDefault(); });
    // A mouse's double click toggles full screen; a finger's double tap zooms (above), and the
    // double click some browsers derive from it is ignored.
    stage.addEventListener('dblclick', function (e) {
      if (lastPointerType && lastPointerType !== 'mouse') return;
      if (e.target.closest && e.target.closest('button')) return;
      if (isFull()) exitFull();
      else enterFull();
    });
    document.addEventListener('fullscreenchange', onFullscreenChange);
    document.addEventListener('webkitfullscreenchange', onFullscreenChange);
    document.addEventListener('keydown', function (e) { if (e.key === 'Escape' && cssFull) exitFull(); });

    video.addEventListener('resize', relayout);
    video.addEventListener('loadedmetadata', relayout);
    if (window.ResizeObserver) new ResizeObserver(relayout).observe(stage);
    else window.addEventListener('resize', relayout);

    if (window.matchMedia) {
      var sideways = window.matchMedia(PHONE_LANDSCAPE);
      var follow = function () { followOrientation(sideways.matches); };
      if (sideways.addEventListener) sideways.addEventListener('change', follow);
      else if (sideways.addListener) sideways.addListener(follow);
      // Opened sideways: the mode starts with the first picture.
      new MutationObserver(function () { if (sideways.matches) follow(); })
        .observe(document.documentElement, { attributes: true, attributeFilter: ['data-player'] });
    }
    render();
  }

  window.rillView = { enterFull: enterFull, exitFull: exitFull };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attach);
  else attach();
})();
