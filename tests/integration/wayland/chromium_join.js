// Headless Chromium joins a station with the live-view player page and notes, in ms after the
// page posted its offer, when the connection came up, when the first picture was presented
// (requestVideoFrameCallback) and when sound began to play: the audio inbound-rtp's
// totalAudioEnergy above zero. A video element plays nothing, sound included, before its first
// picture, and that figure then stays zero although the sound's packets arrive (seen with a
// station that sent no picture); WebAudio, which reads the track itself, would hear them. Once
// connected, the page is asked to play with sound, as a press on its play button does. After
// SECONDS, or once both came and a moment passed, it prints one JSON line: those times (null when
// never; also the first sound packet and the start of its playout), the element's state, the
// picture's size, the colour of a patch of it and the sound's peak level through WebAudio.
//
// Then, for each line "COLOUR R G B" on its standard input, it waits up to 10 s for that colour
// on the played picture and prints {"colour": [...], "seen_ms": ms or null}; it ends at the end of
// its input.
//   node chromium_join.js PAGE_URL SECONDS   (playwright-core from tests/node_modules)
const path = require('path');
const readline = require('readline');
const common = path.join(__dirname, '..', 'common');
const { launchHeadlessChromium } = require(path.join(common, 'headless_chromium.js'));
const { audioPeak, patchRgb } = require(path.join(common, 'player_probes.js'));

const [pageUrl, seconds] = process.argv.slice(2);

// Runs in the page before its scripts: notes the offer's POST, the first picture, the connection
// and the first sound.
function watchJoin() {
  const t = { post: null, posts: 0, connected: null, frame: null, sound: null, audioPacket: null, playout: null };
  window.__join = t;
  const plainFetch = window.fetch;
  window.fetch = function (url, options) {
    if (options && options.method === 'POST') {
      t.posts++;
      if (t.post === null) t.post = performance.now();
    }
    return plainFetch.apply(this, arguments);
  };
  document.addEventListener('DOMContentLoaded', () => {
    const video = document.getElementById('rtc_media_player');
    video.requestVideoFrameCallback(() => { t.frame = performance.now(); });
    let unmuted = false;
    const poll = setInterval(async () => {
      const pc = window.rillPlayer && window.rillPlayer.peer();
      if (!pc) return;
      if (pc.connectionState === 'connected' && t.connected === null) t.connected = performance.now();
      if (t.connected !== null && !unmuted) {
        unmuted = true;
        window.rillPlayer.play(true);  // what the play button does on a running stream
      }
      const report = await pc.getStats();
      report.forEach((s) => {
        if (s.type !== 'inbound-rtp' || s.kind !== 'audio') return;
        const now = performance.now();
        if (s.packetsReceived > 0 && t.audioPacket === null) t.audioPacket = now;
        if (s.totalSamplesDuration > 0 && t.playout === null) t.playout = now;
        if (s.totalAudioEnergy > 0 && t.sound === null) t.sound = now;
      });
      if (t.frame !== null && t.sound !== null) clearInterval(poll);
    }, 20);
  });
}

function since(t, at) {
  return at === null || t.post === null ? null : Math.round(at - t.post);
}

(async () => {
  const browser = await launchHeadlessChromium();
  try {
    const page = await browser.newPage();
    await page.addInitScript(watchJoin);
    // Not 'load': a video element holds the page's load event back until its first picture.
    await page.goto(pageUrl, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => window.__join.frame !== null && window.__join.sound !== null, null,
                               { timeout: Number(seconds) * 1000, polling: 20 }).catch(() => {});
    await new Promise((r) => setTimeout(r, 1000));
    const t = await page.evaluate(() => window.__join);
    const peak = await page.evaluate(audioPeak, 10);
    const state = await page.evaluate(() => {
      const v = document.getElementById('rtc_media_player');
      return { width: v.videoWidth, height: v.videoHeight, muted: v.muted, paused: v.paused,
               current_time: v.currentTime, player: document.documentElement.getAttribute('data-player'),
               offers: window.__join.posts };
    });
    console.log(JSON.stringify(Object.assign(state, {
      connected_ms: since(t, t.connected), first_frame_ms: since(t, t.frame), sound_ms: since(t, t.sound),
      audio_packet_ms: since(t, t.audioPacket), playout_ms: since(t, t.playout),
      patch_rgb: await page.evaluate(patchRgb), audio_peak: peak,
    })));

    const lines = readline.createInterface({ input: process.stdin });
    for await (const line of lines) {
      const parts = line.trim().split(/\s+/);
      if (parts[0] !== 'COLOUR') continue;
      const want = parts.slice(1, 4).map(Number);
      const start = Date.now();
      let seen = null, rgb = null;
      while (Date.now() - start < 10000) {
        rgb = await page.evaluate(patchRgb);
        if (rgb && rgb.every((c, i) => Math.abs(c - want[i]) <= 8)) {
          seen = Date.now() - start;
          break;
        }
        await new Promise((r) => setTimeout(r, 50));
      }
      console.log(JSON.stringify({ colour: want, seen_ms: seen, patch_rgb: rgb }));
    }
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
