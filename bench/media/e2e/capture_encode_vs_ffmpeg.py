#!/usr/bin/python3
"""Host CPU per captured and encoded 1080p frame: our pipeline against ffmpeg's x11grab + libx264
with the same settings (10 fps, preset faster, zerolatency, baseline, one slice per thread on as
many sliced threads as ours uses) on the same
animated Xvfb desktop, in the same run. Prints both figures and the ratio; never fails on timing.

Usage: capture_encode_vs_ffmpeg.py BUILD_DIR [SECONDS]
"""
import os
import re
import resource
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
ours_bin = os.path.join(build, "bench/media/e2e/bench_capture_encode")
animator_bin = os.path.join(build, "bench/media/e2e/bench_x11_animator")
# The encoder's own choice at 1080p: a thread (and slice) per core, at most 8.
threads = max(1, min(len(os.sched_getaffinity(0)), 8))

read_fd, write_fd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                        pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
os.close(write_fd)
number = b""
while not number.endswith(b"\n"):  # the server writes the number and the newline apart
    chunk = os.read(read_fd, 16)
    if not chunk:
        sys.exit("Xvfb did not start")
    number += chunk
os.close(read_fd)
display = ":" + number.decode().strip()
env = dict(os.environ, DISPLAY=display)
animator = subprocess.Popen([animator_bin], env=env)
try:
    time.sleep(1)

    def cpu_of(cmd):
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = proc.communicate()
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return out, err, usage

    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out, err, after = cpu_of([ours_bin, str(seconds)])
    m = re.search(r"frames=(\d+) cpu_seconds=([\d.]+) frames_total=(\d+)", out)
    if not m:
        sys.exit("our pipeline gave no figures: " + out + err)
    ours_frames, ours_cpu = int(m.group(1)), float(m.group(2))
    ours_total_frames = int(m.group(3))
    ours_total_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    ff_cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-f", "x11grab", "-framerate", "10", "-video_size", "1920x1080",
              "-i", display, "-t", str(seconds + 3), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "faster",
              "-tune", "zerolatency", "-profile:v", "baseline", "-threads", str(threads),
              "-x264-params", "sliced-threads=1", "-f", "null", "-"]
    out, err, after = cpu_of(ff_cmd)
    frames = re.findall(r"frame=\s*(\d+)", err)
    ff_frames = int(frames[-1]) if frames else 0
    ff_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if ff_frames == 0:
        sys.exit("ffmpeg gave no frames: " + err[-500:])

    ours_ms = 1000 * ours_cpu / max(ours_frames, 1)
    ours_total_ms = 1000 * ours_total_cpu / max(ours_total_frames, 1)
    ff_ms = 1000 * ff_cpu / ff_frames
    print(f"ours:   {ours_frames} frames, {ours_cpu:.2f} s CPU, {ours_ms:.1f} ms CPU per frame (steady state)")
    print(f"ours:   {ours_total_frames} frames, {ours_total_cpu:.2f} s CPU, {ours_total_ms:.1f} ms CPU per frame "
          f"(whole process, start-up included)")
    print(f"ffmpeg: {ff_frames} frames, {ff_cpu:.2f} s CPU, {ff_ms:.1f} ms CPU per frame (whole process)")
    print(f"ratio ours/ffmpeg: {ours_total_ms / ff_ms:.2f} whole process, {ours_ms / ff_ms:.2f} steady state "
          f"(goal <= 0.8)")
finally:
    animator.terminate()
    animator.wait()
    xvfb.terminate()
    xvfb.wait()
