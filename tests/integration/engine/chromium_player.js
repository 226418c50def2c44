// Headless Chromium opens a live-view page (the product's player) and watches it play: prints one
// JSON line with decoded frames, the picture's size, the colour of a patch of the played
// picture (sampled through a canvas) and the audio energy the browser received.
//   node chromium_player.js PAGE_URL SECONDS   (playwright-core from tests/node_modules)
const path = require('path');
const { launchHeadlessChromium } = require(path.join(__dirname, '../common/headless_chromium.js'));
const { audioPeak, patchRgb } = require(path.join(__dirname, '../common/player_probes.js'));

const [pageUrl, seconds] = process.argv.slice(2);

(async () => {
  const browser = await launchHeadlessChromium();
  try {
    const page = await browser.newPage();
    const logs = [];
    page.on('console', (m) => logs.push(m.text()));
    await page.goto(pageUrl);
    // The page plays muted by itself; a press on play while it plays only adds the sound. Stop it
    // once it plays, so that the press starts a new stream with sound and its times are measured.
    await page.waitForFunction(() => ['playing', 'muted'].includes(document.documentElement.getAttribute('data-player')),
                               null, { timeout: Number(seconds) * 1000 }).catch(() => {});
    await page.click('#btn_stop');
    await page.click('#btn_play');
    // When the restarted connection came up and when its first picture was decoded (ms after the press).
    await page.evaluate(() => {
      const t0 = performance.now();
      const v = document.getElementById('rtc_media_player');
      window.rillTiming = {};
      const poll = () => {
        const pc = window.rillPlayer.peer();
        const t = window.rillTiming;
        if (t.connected_ms === undefined && pc && pc.connectionState === 'connected') t.connected_ms = performance.now() - t0;
        if (t.first_frame_ms === undefined && v.videoWidth > 0) t.first_frame_ms = performance.now() - t0;
        if (t.connected_ms === undefined || t.first_frame_ms === undefined) setTimeout(poll, 5);
      };
      poll();
    });
    let playing = true;
    await page.waitForFunction(() => {
      const v = document.getElementById('rtc_media_player');
      return v && v.videoWidth > 0 && v.currentTime > 0.5;
    }, null, { timeout: Number(seconds) * 1000 }).catch(() => { playing = false; });
    if (playing) await new Promise((r) => setTimeout(r, 2000));
    // The level of the sound as the page receives it, through WebAudio.
    const peak = await page.evaluate(audioPeak, 20);
    const patch = await page.evaluate(patchRgb);
    const out = await page.evaluate(async () => {
      const v = document.getElementById('rtc_media_player');
      const result = { current_time: v.currentTime, ready_state: v.readyState, width: v.videoWidth, height: v.videoHeight,
                       video_frames: 0, audio_packets: 0, audio_energy: 0, audio_level: 0 };
      const pc = window.rillPlayer.peer();
      const report = await pc.getStats();
      report.forEach((s) => {
        if (s.type !== 'inbound-rtp') return;
        if (s.kind === 'video') {
          result.video_frames = s.framesDecoded || 0;
          result.video_packets = s.packetsReceived || 0;
          result.key_frames = s.keyFramesDecoded || 0;
          result.plis = s.pliCount || 0;
          result.nacks = s.nackCount || 0;
          result.freezes = s.freezeCount || 0;
        }
        if (s.kind === 'audio') {
          result.audio_packets = s.packetsReceived || 0;
          result.audio_energy = s.totalAudioEnergy || 0;
          result.audio_level = s.audioLevel || 0;
        }
      });
      result.connection_state = pc.connectionState;
      Object.assign(result, window.rillTiming);
      return result;
    });
    if (process.env.PLAYER_SCREENSHOT) await page.screenshot({ path: process.env.PLAYER_SCREENSHOT });
    out.playing = playing;
    out.audio_peak = peak;
    out.patch_rgb = patch || [0, 0, 0];
    out.logs = logs.slice(-8);
    console.log(JSON.stringify(out));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
