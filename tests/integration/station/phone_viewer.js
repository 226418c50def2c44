// Headless Chromium shaped like a phone (390 x 844 CSS pixels, touch, a phone's user agent),
// or like a laptop's browser with VIEWER_SHAPE=desktop,
// driven line by line from standard input; each command answers with one JSON line:
//   open URL [EVENT]     load a page (a mark is set, to tell a reload from a page that stayed);
//                        EVENT as playwright's waitUntil (a video element that gets no frame, as
//                        for a viewer not let in yet, holds the page's load event back)
//   tap ID               tap the element with that id (or with that selector, when it starts with . or #)
//   wait STATES SECONDS  wait until the player's state (comma-separated list) is reached
//   probe                picture colour, sound level, frames, layout and the page's mark
//   text SELECTOR        the element's text
//   screenshot PATH
//   view                 where the picture is: its frame (the box that clips it), the picture's
//                        box on screen, the video element's layout size, full screen, scrolling
//   pinch X Y FROM TO    two fingers on a line through (X, Y), FROM px apart, spread (or closed) to TO
//   drag X0 Y0 X1 Y1     one finger from (X0, Y0) to (X1, Y1)
//   doubletap X Y        two quick taps of one finger
//   viewport W H         a new viewport size (W > H: the phone turned sideways)
//   stats                the received video's counters as getStats gives them (inbound-rtp)
//   record MS            from now on a stats sample every MS milliseconds, kept in the driver
//   samples              the samples kept so far (then forgotten)
//   region FX FY FW FH   the mean colour of a region given as fractions of the picture
//   crop W H X Y CW CH   the picture scaled to the W x H screen, the CW x CH pixels at X, Y cut out
//   quit
// Fingers are touches through the browser's input pipeline (CDP Input.dispatchTouchEvent), the way
// a touch screen's touches reach a page: the browser's own gestures and touch-action apply.
// playwright-core comes from tests/node_modules (tests/package-lock.json).
const path = require('path');
const readline = require('readline');
const { launchHeadlessChromium } = require(path.join(__dirname, '../common/headless_chromium.js'));
const { audioPeak, patchRgb, regionRgb, screenCrop } = require(path.join(__dirname, '../common/player_probes.js'));

const PHONE = {
  viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
  userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
             'Chrome/124.0.0.0 Mobile Safari/537.36',
};

async function probe(page) {
  const picture = { patch_rgb: await page.evaluate(patchRgb), audio_peak: await page.evaluate(audioPeak, 15) };
  const layout = await page.evaluate(() => {
    const v = document.getElementById('rtc_media_player');
    const out = { state: document.documentElement.getAttribute('data-player'), mark: window.__mark || null,
                  status_text: (document.getElementById('player-status') || {}).textContent || '' };
    out.width = v.videoWidth; out.height = v.videoHeight;
    const logo = document.querySelector('.logo img');
    out.logo_shown = !!logo && logo.naturalWidth > 0 && getComputedStyle(logo).visibility === 'visible';
    out.muted = v.muted;
    // Layout on the phone: nothing wider than the screen, the video as wide as the page allows,
    // buttons a thumb can hit.
    out.viewport_width = window.innerWidth;
    out.scroll_width = document.scrollingElement.scrollWidth;
    out.video_box = (({ left, width, height }) => ({ left, width, height }))(v.getBoundingClientRect());
    out.buttons = ['btn_play', 'btn_stop'].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { id, width: r.width, height: r.height, visible: r.width > 0 && r.height > 0 };
    });
    return out;
  });
  return Object.assign(layout, picture);
}

// The picture as the person sees it: the video element's box with the stream's shape fitted into it
// (object-fit: contain), and the box that clips it (the element's parent).
function view() {
  const v = document.getElementById('rtc_media_player');
  const box = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });
  const el = v.getBoundingClientRect();
  let picture = box(el);
  if (v.videoWidth && v.videoHeight) {
    const k = Math.min(el.width / v.videoWidth, el.height / v.videoHeight);
    const w = v.videoWidth * k, h = v.videoHeight * k;
    picture = { left: el.left + (el.width - w) / 2, top: el.top + (el.height - h) / 2, width: w, height: h };
  }
  return {
    frame: box(v.parentElement.getBoundingClientRect()), picture,
    layout: { width: v.offsetWidth, height: v.offsetHeight }, video: { width: v.videoWidth, height: v.videoHeight },
    dpr: window.devicePixelRatio, viewport: { width: window.innerWidth, height: window.innerHeight },
    scroll: { x: window.scrollX, y: window.scrollY }, page_scale: window.visualViewport ? visualViewport.scale : 1,
    fullscreen: !!document.fullscreenElement,
    state: document.documentElement.getAttribute('data-player'),
  };
}

// Touches: each point an [x, y] in CSS pixels of the viewport; the finger's id is its index.
async function touch(cdp, type, points) {
  await cdp.send('Input.dispatchTouchEvent',
                 { type, touchPoints: points.map(([x, y], id) => ({ x, y, id, radiusX: 4, radiusY: 4, force: 1 })) });
}

const STEPS = 12;

async function pinch(cdp, x, y, from, to) {
  const at = (d) => [[x - d / 2, y], [x + d / 2, y]];
  await touch(cdp, 'touchStart', at(from));
  for (let i = 1; i <= STEPS; i++) await touch(cdp, 'touchMove', at(from + (to - from) * i / STEPS));
  await touch(cdp, 'touchEnd', []);
}

async function drag(cdp, x0, y0, x1, y1) {
  await touch(cdp, 'touchStart', [[x0, y0]]);
  for (let i = 1; i <= STEPS; i++) {
    await touch(cdp, 'touchMove', [[x0 + (x1 - x0) * i / STEPS, y0 + (y1 - y0) * i / STEPS]]);
  }
  await touch(cdp, 'touchEnd', []);
}

async function doubleTap(cdp, x, y) {
  for (let i = 0; i < 2; i++) {
    await touch(cdp, 'touchStart', [[x, y]]);
    await touch(cdp, 'touchEnd', []);
  }
}

// The counters of the received video, with the driver's clock (ms since the epoch) and the
// connection's id: a reconnect of the player starts new counters.
const VIDEO_FIELDS = ['framesDecoded', 'framesReceived', 'framesDropped', 'framesPerSecond', 'freezeCount',
                      'totalFreezesDuration', 'pauseCount', 'totalPausesDuration', 'bytesReceived',
                      'packetsReceived', 'packetsLost', 'keyFramesDecoded', 'frameWidth', 'frameHeight',
                      'nackCount', 'pliCount', 'firCount', 'jitterBufferDelay', 'jitterBufferEmittedCount'];

async function videoStats(page) {
  const t = Date.now();
  const stats = await page.evaluate(async (fields) => {
    const pc = window.rillPlayer && window.rillPlayer.peer();
    if (!pc) return null;
    if (!pc.__id) pc.__id = Math.random().toString(36).slice(2);
    const out = { pc: pc.__id };
    (await pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') for (const k of fields) if (k in s) out[k] = s[k];
    });
    return out;
  }, VIDEO_FIELDS);
  return Object.assign({ t }, stats || { pc: null });
}

(async () => {
  const browser = await launchHeadlessChromium();
  // VIEWER_SHAPE=desktop: a laptop's browser window instead (for screenshots and benchmarks).
  const shape = process.env.VIEWER_SHAPE === 'desktop' ? { viewport: { width: 1366, height: 768 } } : PHONE;
  const context = await browser.newContext(shape);
  const page = await context.newPage();
  let cdp = null;  // for the fingers, made at the first touch
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  const reply = (obj) => console.log(JSON.stringify(obj));
  let samples = [];
  let recorder = null;
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const [cmd, ...args] = line.trim().split(' ');
    try {
      if (cmd === 'open') {
        const res = await page.goto(args[0], args[1] ? { waitUntil: args[1] } : undefined);
        await page.evaluate(() => { window.__mark = Math.random(); });
        reply({ status: res ? res.status() : 0 });
      } else if (cmd === 'tap') {
        await page.tap(/^[.#]/.test(args[0]) ? args[0] : '#' + args[0]);
        reply({ tapped: args[0], t: Date.now() });
      } else if (cmd === 'wait') {
        const states = args[0].split(',');
        const t0 = Date.now();
        let ok = true;
        await page.waitForFunction((s) => s.includes(document.documentElement.getAttribute('data-player')), states,
                                   { timeout: Number(args[1]) * 1000, polling: 50 }).catch(() => { ok = false; });
        const state = await page.evaluate(() => document.documentElement.getAttribute('data-player'));
        reply({ ok, state, ms: Date.now() - t0, logs: ok ? [] : logs.slice(-10) });
      } else if (cmd === 'probe') {
        reply(await probe(page));
      } else if (cmd === 'text') {
        reply({ text: await page.textContent(args[0]) });
      } else if (cmd === 'screenshot') {
        await page.screenshot({ path: args[0] });
        reply({ screenshot: args[0] });
      } else if (cmd === 'view') {
        reply(await page.evaluate(view));
      } else if (cmd === 'pinch' || cmd === 'drag' || cmd === 'doubletap') {
        cdp = cdp || await context.newCDPSession(page);
        const n = args.map(Number);
        if (cmd === 'pinch') await pinch(cdp, n[0], n[1], n[2], n[3]);
        else if (cmd === 'drag') await drag(cdp, n[0], n[1], n[2], n[3]);
        else await doubleTap(cdp, n[0], n[1]);
        // The page's handlers have run once a frame has been drawn after the last touch.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        reply(await page.evaluate(view));
      } else if (cmd === 'viewport') {
        await page.setViewportSize({ width: Number(args[0]), height: Number(args[1]) });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        reply(await page.evaluate(view));
      } else if (cmd === 'stats') {
        reply(await videoStats(page));
      } else if (cmd === 'record') {
        clearInterval(recorder);
        samples = [];
        let busy = false;  // a slow getStats skips a tick rather than piling up
        recorder = setInterval(async () => {
          if (busy) return;
          busy = true;
          try { samples.push(await videoStats(page)); } catch (e) { samples.push({ t: Date.now(), error: String(e) }); }
          busy = false;
        }, Number(args[0]));
        reply({ recording: Number(args[0]) });
      } else if (cmd === 'samples') {
        reply({ samples });
        samples = [];
      } else if (cmd === 'region') {
        reply({ rgb: await page.evaluate(regionRgb, args.map(Number)) });
      } else if (cmd === 'crop') {
        reply({ crop: await page.evaluate(screenCrop, args.map(Number)) });
      } else if (cmd === 'quit') {
        reply({ bye: true });
        break;
      } else {
        reply({ error: 'unknown command ' + cmd });
      }
    } catch (e) {
      reply({ error: String(e), logs: logs.slice(-10) });
    }
  }
  clearInterval(recorder);
  await browser.close();
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
