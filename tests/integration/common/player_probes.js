// Functions that run inside a live-view page (page.evaluate): what its player element shows and
// plays. Each is self-contained, as page.evaluate requires.

// The peak level of the element's sound over polls x 100 ms, through WebAudio; -1 without sound.
async function audioPeak(polls) {
  const v = document.getElementById('rtc_media_player');
  const tracks = v.srcObject ? v.srcObject.getAudioTracks() : [];
  if (!tracks.length) return -1;
  const ctx = new AudioContext();
  await ctx.resume();
  const analyser = ctx.createAnalyser();
  ctx.createMediaStreamSource(new MediaStream([tracks[0]])).connect(analyser);
  const data = new Float32Array(analyser.fftSize);
  let peak = 0;
  for (let i = 0; i < polls; i++) {
    await new Promise((r) => setTimeout(r, 100));
    analyser.getFloatTimeDomainData(data);
    for (const x of data) peak = Math.max(peak, Math.abs(x));
  }
  ctx.close();
  return peak;
}

// The mean colour of a 16 x 16 patch a quarter into the picture (away from the middle, where the
// desktop's pointer sits), or null before the first picture.
function patchRgb() {
  const v = document.getElementById('rtc_media_player');
  if (!v.videoWidth) return null;
  const canvas = document.createElement('canvas');
  canvas.width = v.videoWidth;
  canvas.height = v.videoHeight;
  const g = canvas.getContext('2d');
  g.drawImage(v, 0, 0);
  const patch = g.getImageData(Math.floor(v.videoWidth / 4), Math.floor(v.videoHeight / 4), 16, 16).data;
  const p = [0, 0, 0];
  for (let i = 0; i < patch.length; i += 4) for (let c = 0; c < 3; c++) p[c] += patch[i + c] / (patch.length / 4);
  return p.map(Math.round);
}

module.exports = { audioPeak, patchRgb };
