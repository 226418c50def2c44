// Relay player: plays the station's stream from a Janus server's streaming mountpoint with
// Janus's own client (janus.js). The server, the mountpoint and its pin come in the page URL's
// fragment (#server=..&id=..&pin=..; a query works too). It looks and behaves like the live-view
// player: it says what it is doing in words (data-player on <html> carries the same state for
// scripts), plays muted at once and with sound after "播放视频", and reconnects by itself when the
// server restarts, the network drops, or the stream stops.
(function () {
  'use strict';

  var TEXTS = {
    connecting: '正在连接中继服务器…',
    playing: '正在播放',
    muted: '正在播放（静音）· 点击“播放视频”开启声音',
    unreachable: '无法连接中继服务器，{s} 秒后重试…',
    ended: '直播已中断，正在重新连接…',
    refused: '中继服务器暂时没有这路直播（{c}），{s} 秒后重试…',
    stopped: '已停止',
    noaddress: '页面缺少中继服务器的地址'
  };
  var RETRY_MS = [1000, 2000, 3000, 5000];  // then every 5 s
  var DISCONNECT_GRACE_MS = 3000;           // a short drop recovers by itself first
  var STALL_MS = 6000;                      // the station sends a key frame every 2 s at least
  var SETUP_TIMEOUT_MS = 15000;             // from the session to the first picture

  var params = readParams();
  var janus = null;       // the current session with the server
  var handle = null;      // its streaming plugin handle
  var attempt = 0;        // counts connections: callbacks of an older one are ignored
  var wanted = false;
  var withSound = false;
  var failures = 0;
  var retryTimer = null, graceTimer = null, watchTimer = null, setupTimer = null;
  var lastFrameAt = 0;
  var remote = null;      // the MediaStream the element plays

  function $(id) { return document.getElementById(id); }

  function readParams() {
    var out = {};
    var text = (location.hash || '').replace(/^#/, '') + '&' + (location.search || '').replace(/^\?/, '');
    text.split('&').forEach(function (pair) {
      var at = pair.indexOf('=');
      if (at > 0) out[decodeURIComponent(pair.slice(0, at))] = decodeURIComponent(pair.slice(at + 1));
    });
    return out;
  }

  function status(state, values) {
    var el = $('player-status');
    var text = TEXTS[state] || state;
    if (values) Object.keys(values).forEach(function (k) { text = text.replace('{' + k + '}', values[k]); });
    if (el) { el.textContent = text; el.setAttribute('data-state', state); }
    document.documentElement.setAttribute('data-player', state);
    if (window.console) console.log('[relay] ' + state + ': ' + text);
  }

  function clearTimers() {
    clearTimeout(retryTimer); retryTimer = null;
    clearTimeout(graceTimer); graceTimer = null;
    clearTimeout(setupTimer); setupTimer = null;
    clearInterval(watchTimer); watchTimer = null;
  }

  // Ends the current session without waiting for the server: a server that restarted does not
  // know it any more, and an old session's requests must not hold up the next one's.
  function closeSession() {
    attempt++;
    var old = janus;
    janus = null;
    handle = null;
    if (old) {
      try { old.destroy({ unload: true, cleanupHandles: true, notifyDestroyed: false }); } catch (e) {}
    }
  }

  function stop() {
    wanted = false;
    clearTimers();
    closeSession();
    var video = $('rtc_media_player');
    if (video) video.srcObject = null;
    remote = null;
    status('stopped');
  }

  function retry(state, values) {
    if (!wanted) return;
    clearTimers();
    closeSession();
    var wait = RETRY_MS[Math.min(failures, RETRY_MS.length - 1)];
    failures++;
    values = values || {};
    values.s = Math.round(wait / 1000);
    status(state, values);
    retryTimer = setTimeout(connect, wait);
  }

  function showPlaying(video) { status(video.muted ? 'muted' : 'playing'); }

  function startElement(video, mine) {
    video.muted = !withSound;
    var started = video.play();
    if (started && started.catch) {
      started.catch(function (err) {
        // Sound needs a person's gesture; without one, play muted.
        if (mine === attempt && err && err.name === 'NotAllowedError') {
          withSound = false;
          video.muted = true;
          video.play().catch(function () {});
        }
      });
    }
  }

  // Each shown picture is noted; the first one says "playing". A stream that stops (the
  // station went away while the server stayed) is noticed by the watch.
  function watchFrames(video, mine) {
    var first = true;
    var onFrame = function () {
      if (mine !== attempt) return;
      lastFrameAt = Date.now();
      if (first) {
        first = false;
        failures = 0;
        clearTimeout(setupTimer);
        showPlaying(video);
      }
      if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(onFrame);
    };
    if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(onFrame);
    else video.addEventListener('timeupdate', onFrame);
    watchTimer = setInterval(function () {
      if (mine === attempt && lastFrameAt && Date.now() - lastFrameAt > STALL_MS) retry('ended');
    }, 1000);
  }

  function onIceState(mine, state) {
    if (mine !== attempt) return;
    if (state === 'failed' || state === 'closed') {
      retry('ended');
    } else if (state === 'disconnected') {
      clearTimeout(graceTimer);
      graceTimer = setTimeout(function () { if (mine === attempt) retry('ended'); }, DISCONNECT_GRACE_MS);
    } else if (state === 'connected' || state === 'completed') {
      clearTimeout(graceTimer);
    }
  }

  function attachStreaming(mine) {
    var video = $('rtc_media_player');
    janus.attach({
      plugin: 'janus.plugin.streaming',
      opaqueId: 'lumacast-relay-' + Janus.randomString(8),
      success: function (h) {
        if (mine !== attempt) return;
        handle = h;
        var watch = { request: 'watch', id: Number(params.id) };
        if (params.pin) watch.pin = params.pin;
        h.send({ message: watch });
      },
      error: function (err) { if (mine === attempt) retry('refused', { c: String(err) }); },
      iceState: function (state) { onIceState(mine, state); },
      webrtcState: function (on) { if (mine === attempt && !on) retry('ended'); },
      onmessage: function (msg, jsep) {
        if (mine !== attempt) return;
        if (msg && (msg.error_code || msg.error)) {
          retry('refused', { c: msg.error_code || msg.error });
          return;
        }
        var result = msg && msg.result;
        if (result && result.status === 'stopped') { retry('ended'); return; }
        if (!jsep) return;
        handle.createAnswer({
          jsep: jsep,
          // Only a data channel is named: the offered audio and video are taken as receive-only.
          tracks: [{ type: 'data' }],
          success: function (answer) {
            if (mine === attempt) handle.send({ message: { request: 'start' }, jsep: answer });
          },
          error: function () { if (mine === attempt) retry('ended'); }
        });
      },
      onremotetrack: function (track, mid, on) {
        if (mine !== attempt) return;
        if (!remote) remote = new MediaStream();
        remote.getTracks().forEach(function (t) {
          if (t.kind === track.kind && (t !== track || !on)) remote.removeTrack(t);
        });
        if (on) remote.addTrack(track);
        if (video.srcObject !== remote) video.srcObject = remote;
        startElement(video, mine);
      },
      oncleanup: function () { if (mine === attempt) retry('ended'); }
    });
    watchFrames(video, mine);
  }

  function connect() {
    clearTimers();
    closeSession();
    if (!params.server || !params.id) { status('noaddress'); return; }
    var mine = attempt;
    remote = null;
    lastFrameAt = 0;
    status('connecting');
    setupTimer = setTimeout(function () { if (mine === attempt) retry('ended'); }, SETUP_TIMEOUT_MS);
    janus = new Janus({
      server: params.server,
      iceServers: [],  // the server and its viewers share a network: no STUN
      destroyOnUnload: true,
      success: function () { if (mine === attempt) attachStreaming(mine); },
      error: function () { if (mine === attempt) retry(lastFrameAt ? 'ended' : 'unreachable'); },
      destroyed: function () {}
    });
  }

  function play(sound) {
    withSound = !!sound;
    wanted = true;
    var video = $('rtc_media_player');
    if (handle && lastFrameAt && video && video.srcObject) {
      video.muted = !withSound;
      video.play().catch(function () {});
      showPlaying(video);
      return;
    }
    failures = 0;
    connect();
  }

  window.rillPlayer = {
    play: play,
    stop: stop,
    peer: function () { return handle && handle.webrtcStuff ? handle.webrtcStuff.pc : null; }
  };

  function init() {
    var video = $('rtc_media_player');
    var playBtn = $('btn_play');
    var stopBtn = $('btn_stop');
    if (playBtn) playBtn.addEventListener('click', function () { play(true); });
    if (stopBtn) stopBtn.addEventListener('click', stop);
    if (!video) return;
    video.setAttribute('playsinline', '');
    video.setAttribute('webkit-playsinline', '');
    video.playsInline = true;
    var box = video.closest('.video-continer') || video.parentNode;
    if (!$('player-status')) {
      var s = document.createElement('div');
      s.id = 'player-status';
      s.className = 'player-status';
      s.setAttribute('role', 'status');
      s.setAttribute('aria-live', 'polite');
      box.appendChild(s);
      var tip = document.createElement('div');
      tip.className = 'player-tip';
      tip.textContent = '双击画面可全屏';
      box.appendChild(tip);
    }
    if (typeof Janus === 'undefined') { status('noaddress'); return; }
    Janus.init({ debug: false, callback: function () { play(false); } });
    // Zoom, pan and full screen: the live-view page's own script.
    var script = document.createElement('script');
    script.src = '../srslive/view.js';
    document.body.appendChild(script);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
