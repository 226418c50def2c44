// Headless Chromium viewer: offers recvonly audio and video plus a data channel (the live-view
// player's order), waits for the answer file, plays for a while and prints one JSON line with
// what its getStats() saw.
//   node chromium_viewer.js OFFER_FILE ANSWER_FILE SECONDS   (playwright-core from tests/node_modules)
const fs = require('fs');
const path = require('path');
const { launchHeadlessChromium } = require(path.join(__dirname, '../common/headless_chromium.js'));

const [offerPath, answerPath, seconds, mode] = process.argv.slice(2);
const send = mode === '--send';

(async () => {
  const browser = await launchHeadlessChromium();
  try {
    const page = await browser.newPage();
    await page.setContent('<video id="v" autoplay muted playsinline></video>');
    const offer = await page.evaluate(async (send) => {
      const pc = new RTCPeerConnection();
      window.pc = pc;
      if (send) {
        // A moving canvas and an oscillator as the page's own camera and microphone.
        const canvas = document.createElement('canvas');
        canvas.width = 320;
        canvas.height = 240;
        const g = canvas.getContext('2d');
        let n = 0;
        setInterval(() => {
          g.fillStyle = `hsl(${(n * 7) % 360}, 80%, 50%)`;
          g.fillRect(0, 0, 320, 240);
          g.fillStyle = '#fff';
          g.fillRect((n * 4) % 320, 100, 40, 40);
          n++;
        }, 33);
        const video = canvas.captureStream(30).getVideoTracks()[0];
        const audioContext = new AudioContext();
        const oscillator = audioContext.createOscillator();
        const sink = audioContext.createMediaStreamDestination();
        oscillator.connect(sink);
        oscillator.start();
        const audio = sink.stream.getAudioTracks()[0];
        const stream = new MediaStream([audio, video]);
        pc.addTransceiver(audio, { direction: 'sendrecv', streams: [stream] });
        pc.addTransceiver(video, { direction: 'sendrecv', streams: [stream] });
      } else {
        pc.addTransceiver('audio', { direction: 'recvonly' });
        pc.addTransceiver('video', { direction: 'recvonly' });
      }
      window.channel = pc.createDataChannel('control');
      window.channelOpened = false;
      window.channel.onopen = () => { window.channelOpened = true; };
      pc.ontrack = (e) => { if (e.track.kind === 'video') document.getElementById('v').srcObject = e.streams[0] || new MediaStream([e.track]); };
      await pc.setLocalDescription(await pc.createOffer());
      return pc.localDescription.sdp;
    }, send);
    fs.writeFileSync(offerPath + '.tmp', offer);
    fs.renameSync(offerPath + '.tmp', offerPath);
    for (let i = 0; i < 1000 && !fs.existsSync(answerPath); i++) await new Promise((r) => setTimeout(r, 10));
    const answer = fs.readFileSync(answerPath, 'utf8');
    const applied = await page.evaluate(async (sdp) => {
      try {
        await window.pc.setRemoteDescription({ type: 'answer', sdp });
        return 'ok';
      } catch (e) {
        return String(e);
      }
    }, answer);
    await new Promise((r) => setTimeout(r, Number(seconds) * 1000));
    const stats = await page.evaluate(async () => {
      const out = { video_frames_sent: 0, video_frames: 0, width: 0, height: 0, video_packets: 0, nacks: 0, plis: 0,
                    audio_packets: 0, video_payload_type: 0, key_frames: 0, frames_dropped: 0, freezes: 0,
                    packets_lost: 0, header_bytes: 0 };
      const report = await window.pc.getStats();
      const codecs = {};
      report.forEach((s) => { if (s.type === 'codec') codecs[s.id] = s; });
      report.forEach((s) => {
        if (s.type === 'outbound-rtp' && s.kind === 'video') out.video_frames_sent = s.framesEncoded || 0;
        if (s.type !== 'inbound-rtp') return;
        if (s.kind === 'video') {
          out.video_frames = s.framesDecoded || 0;
          out.width = s.frameWidth || 0;
          out.height = s.frameHeight || 0;
          out.video_packets = s.packetsReceived || 0;
          out.nacks = s.nackCount || 0;
          out.plis = s.pliCount || 0;
          out.key_frames = s.keyFramesDecoded || 0;
          out.frames_dropped = s.framesDropped || 0;
          out.freezes = s.freezeCount || 0;
          out.packets_lost = s.packetsLost || 0;
          // RTP headers and padding: what padding-only packets add up to.
          out.header_bytes = s.headerBytesReceived || 0;
          if (codecs[s.codecId]) out.video_payload_type = codecs[s.codecId].payloadType;
        } else if (s.kind === 'audio') {
          out.audio_packets = s.packetsReceived || 0;
        }
      });
      out.channel_open = window.channelOpened;
      out.connection_state = window.pc.connectionState;
      window.pc.close();
      return out;
    });
    stats.answer_applied = applied;
    console.log(JSON.stringify(stats));
  } finally {
    await browser.close();  // playwright gave it a fresh temporary profile
  }
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
