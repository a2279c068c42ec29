#!/usr/bin/env python3
"""Runs the program on face files and tells how each ends and what it costs:

    python3 bench/face_files.py [--tavrin build/tavrin_windows/tavrin] [--timeout 60] FACE_OR_FOLDER...

Each face is shown full screen on an Xvfb of its own (1920 x 1080), with info logging to a
file, until the full-size background is drawn (the log's "Full size background
ready", or "failed"), the run ends, or TIMEOUT seconds pass; then the program is stopped. For
each face it prints how the run ended (the exit code or the signal that ended
it), the seconds to the full-size background, the peak memory of the program and
every process it started together (the sum of each one's VmHWM: a process that
ended counts with its last reading, and peaks count together whenever they came),
then of the program and of the others apart, and the first error or warning the
log holds.
Faces that must never end the program or pass 512 MB are marked so.
Needs nothing beyond the Python standard library and Xvfb.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from large_faces import processes, start_xvfb, status_mb, stop

LIMIT_MB = 512
FULL_SIZE = re.compile(r'Full size background (ready|failed)')
NOTE = re.compile(r'^\[\S+ (ERROR|WARN) +(\S+)\] (.*)$', re.M)


def run(tavrin, face, timeout):
    xvfb, display = start_xvfb()
    log = tempfile.NamedTemporaryFile(prefix='face-', suffix='.log', delete=False).name
    env = dict(os.environ, DISPLAY=display, TAVRIN_LOG='info', TAVRIN_LOG_FILE=log)
    start = time.monotonic()
    program = subprocess.Popen([tavrin, face], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peaks = {}  # pid: its last VmHWM
    drawn = None
    try:
        while time.monotonic() - start < timeout:
            for pid in processes(program.pid):
                mb = status_mb(pid, 'VmHWM')
                if mb is not None:
                    peaks[pid] = max(peaks.get(pid, 0), mb)
            if program.poll() is not None:
                break
            if os.path.exists(log):
                found = FULL_SIZE.search(open(log, errors='replace').read())
                if found:
                    drawn = (time.monotonic() - start, found.group(1))
                    break
            time.sleep(0.05)
    finally:
        stop(program)
        xvfb.terminate()
        xvfb.wait()
    text = open(log, errors='replace').read() if os.path.exists(log) else ''
    os.remove(log)
    code = program.returncode
    if drawn is not None:
        ending = f'shown in {drawn[0]:.1f}s' if drawn[1] == 'ready' else f'preview only, {drawn[0]:.1f}s'
    elif code is not None and code < 0 and code != -signal.SIGTERM:
        ending = f'ENDED BY {signal.Signals(-code).name}'
    elif code == -signal.SIGTERM:
        ending = f'not drawn in {timeout:.0f}s'
    else:
        ending = f'exit {code}'
    notes = NOTE.findall(text)
    note = ''
    for level, target, message in notes:
        if level == 'ERROR':
            note = f'{target}: {message}'
            break
    if not note and notes:
        note = f'{notes[0][1]}: {notes[0][2]}'
    own = peaks.get(program.pid, 0)
    return ending, own, sum(peaks.values()) - own, note


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--tavrin', default='build/tavrin_windows/tavrin')
    parser.add_argument('--timeout', type=float, default=60)
    parser.add_argument('faces', nargs='+')
    args = parser.parse_args()
    faces = []
    for path in args.faces:
        if os.path.isdir(path):
            faces += sorted(os.path.join(path, name) for name in os.listdir(path) if name.endswith('.svg'))
        else:
            faces.append(path)
    failed = False
    print(f'{"face":44} {"ending":>20} {"peak MB":>8} {"program":>8} {"others":>7}  first error or warning')
    for face in faces:
        ending, own, others, note = run(args.tavrin, face, args.timeout)
        peak = own + others
        bad = ending.startswith('ENDED') or peak > LIMIT_MB
        failed = failed or bad
        print(f'{os.path.basename(face)[:44]:44} {ending:>20} {peak:8.0f} {own:8.0f} {others:7.0f}  '
              f'{"!! " if bad else ""}{note[:130]}', flush=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
