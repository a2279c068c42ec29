#!/usr/bin/env python3
"""Times the program on face files of about 1 MB, each large in one way:

    sprites        thousands of sprites placed at markers
    layers         thousands of layer cuts in a drawing that also holds a large
                   comment, defs and metadata
    recolour       thousands of tint targets nested inside each other (as deep
                   as a drawing may nest), tinted by a formula of the seconds, so
                   the face restyles every second
    bindings       thousands of options and style bindings
    formula        one formula of half a megabyte
and, for comparison, the built-in face and more of the same kinds: 200 layer
cuts, targets nested too deep, a formula that nests too deep, thousands of
rotating groups, thousands of sprites each with a frame set of its own, and 1500
sprites each with a set of three frames (half a megabyte).

Each face is written to a temporary folder (nothing is committed) and shown
full screen on an Xvfb of its own, with debug logging to a file. The time runs
from the start of the program to the log's "First frame rendered" or to the
failure that ends the run. The program is counted with every process it started
(the children of its threads, and theirs: the drawing process, which may end and
be started again), all read about every 10 ms until SETTLE seconds after that:
"peak RSS" is the sum of each process's VmHWM, which may be above the peak they
reached together but not below it (one that ended counts with its last reading);
VmPeak is the program's own peak address space; and "CPU after" is the CPU time
the program and its processes used (all their threads) in those SETTLE seconds,
one that ended counting through its last reading. Run on demand:

    python3 bench/large_faces.py [--tavrin build/tavrin_windows/tavrin]
                                 [--timeout 60] [--settle 2] [--repeat 1] [FACE...]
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

MB = 1 << 20
HEAD = ('<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000" '
        'viewBox="0 0 1000 1000">\n')


def face(drawing, entries, extra=''):
    return ''.join([HEAD, drawing, extra, '<metadata><tavrin>\n', entries,
                    '</tavrin></metadata>\n</svg>\n'])


def frames(prefix, count=2):
    # Frames of a placed sprite, drawn off the canvas.
    shapes = ['<rect x="-50" y="-50" width="8" height="8" fill="#335577"/>',
              '<circle cx="-40" cy="-40" r="4" fill="#ffcc00"/>',
              '<rect x="-30" y="-30" width="6" height="9" fill="#cc3300"/>']
    return ''.join(f'<g id="{prefix}_{n}">{shapes[n]}</g>\n' for n in range(count))


def sprites(target=MB):
    parts, entries, i = [frames('f')], [], 0
    while sum(map(len, parts)) + sum(map(len, entries)) < target:
        x, y = 5 + (i * 7) % 990, 5 + (i * 7 // 990) * 7 % 990
        parts.append(f'<circle id="m{i}" cx="{x}" cy="{y}" r="2"/>\n')
        entries.append(f'<sprite id="s{i}" value="$second % 2" glyphs="f" at="m{i}"/>\n')
        i += 1
    return face(''.join(parts), ''.join(entries))


def glyph_sets(target=MB, count=None, frame_count=2):
    # Like sprites, but each sprite has a frame set of its own.
    parts, entries, i = [], [], 0
    while (i < count) if count else (sum(map(len, parts)) + sum(map(len, entries)) < target):
        x, y = 5 + (i * 7) % 990, 5 + (i * 7 // 990) * 7 % 990
        parts.append(frames(f'p{i}', frame_count) + f'<circle id="m{i}" cx="{x}" cy="{y}" r="2"/>\n')
        entries.append(f'<sprite id="s{i}" value="$second % {frame_count}" glyphs="p{i}" at="m{i}"/>\n')
        i += 1
    return face(''.join(parts), ''.join(entries))


def layers(target=MB, count=2000):
    # Each marker has a drawn element after it, so every layer is present.
    parts, entries = [frames('f')], []
    for i in range(count):
        x, y = 5 + (i * 11) % 990, 5 + (i * 11 // 990) * 11 % 990
        parts.append(f'<circle id="m{i}" cx="{x}" cy="{y}" r="2"/>'
                     f'<rect x="{x}" y="{y + 3}" width="4" height="2" fill="#{i * 2654435761 % 0xffffff:06x}"/>\n')
        entries.append(f'<sprite id="s{i}" value="$second % 2" glyphs="f" at="m{i}"/>\n')
    body = ''.join(parts) + ''.join(entries)
    rest = max(0, target - len(body))
    # The part that is never drawn: a comment, unused gradients and metadata.
    comment = '<!-- ' + 'a face made to be large ' * (rest // 3 // 24) + '-->\n'
    gradient = ('<linearGradient id="g{}"><stop offset="0" stop-color="#102030"/>'
                '<stop offset="1" stop-color="#405060"/></linearGradient>\n')
    defs = '<defs>' + ''.join(gradient.format(k) for k in range(rest // 3 // 110)) + '</defs>\n'
    meta = '<metadata><note>' + 'x' * (rest // 3) + '</note></metadata>\n'
    return face(comment + defs + ''.join(parts), ''.join(entries), meta)


def recolour(target=MB, depth=250):
    # Chains of targets nested as deep as a drawing may nest.
    chains, ids, i = [], [], 0
    while sum(map(len, chains)) + 8 * i < target:
        opening, closing = [], []
        for _ in range(depth):
            opening.append(f'<g id="t{i}" stroke="#a0b0c0"><path d="M{i % 1000} 0h5v5z" fill="#1a2b3c"/>\n')
            closing.append('</g>')
            ids.append(f't{i}')
            i += 1
        chains.append(''.join(opening) + ''.join(closing) + '\n')
    entry = f'<tint id="{" ".join(ids)}" from="#1a2b3c" value="mix(#ff0000, #00ff00, $second / 59.0)"/>\n'
    return face(''.join(chains), entry)


def rotates(target=MB):
    groups, entries, i = [], [], 0
    while sum(map(len, groups)) + sum(map(len, entries)) < target:
        x, y = (i * 9) % 990, (i * 9 // 990) * 9 % 990
        groups.append(f'<g id="r{i}"><rect x="{x}" y="{y}" width="2" height="8" fill="#ddeeff"/></g>\n')
        entries.append(f'<rotate id="r{i}" value="$second * 6" center-x="{x + 1}" center-y="{y + 4}"/>\n')
        i += 1
    return face(''.join(groups), ''.join(entries))


def bindings(target=MB):
    groups, entries, i = [], [], 0
    while sum(map(len, groups)) + sum(map(len, entries)) < target:
        x, y = (i * 9) % 990, (i * 9 // 990) * 9 % 990
        groups.append(f'<g id="g{i}"><rect x="{x}" y="{y}" width="8" height="8" fill="#445566"/></g>\n')
        entries.append(f'<option name="c{i}" value="#{i * 40503 % 0xffffff:06x}"/>'
                       f'<option name="b{i}" value="{"true" if i % 3 else "false"}"/>\n'
                       f'<tint id="g{i}" from="#445566" value="$c{i}"/><show id="g{i}" value="$b{i}"/>\n')
        i += 1
    return face(''.join(groups), ''.join(entries))


def formula(target=MB // 2, chain=False):
    # A chain of sums nests one level per term; a tuple's items stand side by side.
    if chain:
        terms = ['$second * 6'] + [f' + 0 * ($minute - {k % 60})' for k in range(target // 20)]
    else:
        terms = ['$second * 6 + 0 * max(0'] + [f', {k % 1000}' for k in range(target // 5)] + [')']
    value = ''.join(terms)
    drawing = '<g id="hand"><rect x="495" y="100" width="10" height="400" fill="#ddeeff"/></g>\n'
    return face(drawing, f'<rotate id="hand" value="{value}" center-x="500" center-y="500"/>\n')


def builtin():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'assets', 'lumset.svg')) as f:
        return f.read()


FACES = {
    'builtin': builtin,
    'sprites': sprites,
    'layers': layers,
    'recolour': recolour,
    'bindings': bindings,
    'formula': formula,
    # more of the same kinds
    'layers200': lambda: layers(count=200),
    'recolour_deep': lambda: recolour(depth=6000),
    'formula_chain': lambda: formula(chain=True),
    'rotates': rotates,
    'glyph_sets': glyph_sets,
    'glyph_triples': lambda: glyph_sets(count=1500, frame_count=3),
}

ENDINGS = re.compile(r"First frame rendered|\bERROR\b")


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1920x1080x24',
                               '-nolisten', 'tcp', '-noreset'], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        sys.exit('Xvfb did not start')
    return server, ':' + number


def status_mb(pid, key):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith(key + ':'):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def stop(program):
    """Ends a program still running: asked first, then killed."""
    if program.poll() is None:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(5)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


def processes(pid):
    """The process and every process it started: the children of each of its threads, and theirs."""
    found = [pid]
    for parent in found:
        try:
            tasks = os.listdir(f'/proc/{parent}/task')
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f'/proc/{parent}/task/{task}/children') as f:
                    found.extend(int(child) for child in f.read().split())
            except OSError:
                pass
    return found


def cpu_seconds(pid):
    """User and system time of all the process's threads, or None once it is gone."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def run(tavrin, path, display, timeout, settle):
    log = path + '.log'
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, DISPLAY=display, TAVRIN_LOG='debug', TAVRIN_LOG_FILE=log)
    begin = time.monotonic()
    program = subprocess.Popen([tavrin, path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ended, outcome, space, cpu_at_end, cpu_after = None, 'timeout', 0.0, None, None
    # pid: its last VmHWM and CPU seconds; a process that ended keeps them.
    peaks, cpus = {}, {}

    def look():
        for pid in processes(program.pid):
            peaks[pid] = max(peaks.get(pid, 0), status_mb(pid, 'VmHWM') or 0)
            cpu = cpu_seconds(pid)
            if cpu is not None:
                cpus[pid] = cpu

    while time.monotonic() - begin < timeout:
        look()
        space = max(space, status_mb(program.pid, 'VmPeak') or 0)
        text = open(log, errors='replace').read() if os.path.exists(log) else ''
        match = ENDINGS.search(text)
        if ended is None and (match or program.poll() is not None):
            ended = time.monotonic() - begin
            look()
            cpu_at_end = dict(cpus) if cpu_seconds(program.pid) is not None else None
            outcome = match.group(0) if match else f'exit {program.returncode}'
            if match:
                line = text[text.rfind('\n', 0, match.start()) + 1:text.find('\n', match.start())]
                outcome = line.split('] ', 1)[-1][:160]
        if ended is not None and (program.poll() is not None or time.monotonic() - begin > ended + settle):
            look()
            if cpu_seconds(program.pid) is not None and cpu_at_end is not None:
                # One started since counts from nothing.
                cpu_after = sum(cpu - cpu_at_end.get(pid, 0) for pid, cpu in cpus.items())
            break
        time.sleep(0.01)
    stop(program)
    warnings = sorted(set(re.findall(r'WARN +\S+\] (.{0,100})', open(log, errors='replace').read())))
    return ended, outcome, sum(peaks.values()), space, cpu_after, warnings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--tavrin', default='build/tavrin_windows/tavrin')
    parser.add_argument('--timeout', type=float, default=60)
    parser.add_argument('--settle', type=float, default=2)
    parser.add_argument('--repeat', type=int, default=1, help='runs of each face; the median time is shown')
    parser.add_argument('--keep', help='write the faces and logs to this folder and keep them')
    parser.add_argument('faces', nargs='*', default=list(FACES))
    args = parser.parse_args()
    server, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory() as temp:
            folder = args.keep or temp
            os.makedirs(folder, exist_ok=True)
            print(f'{"face":13} {"size":>8} {"time":>9} {"peak RSS":>9} {"VmPeak":>8} {"CPU after":>10}  outcome')
            for name in args.faces:
                text = FACES[name]()
                path = os.path.join(folder, name + '.svg')
                with open(path, 'w') as f:
                    f.write(text)
                runs = [run(os.path.abspath(args.tavrin), path, display, args.timeout, args.settle)
                        for _ in range(max(1, args.repeat))]
                times = sorted(r[0] for r in runs if r[0] is not None)
                ended = times[len(times) // 2] if times else None
                _, outcome, _, _, _, warnings = runs[-1]
                peak = max(r[2] for r in runs)
                space = max(r[3] for r in runs)
                cpus = sorted(r[4] for r in runs if r[4] is not None)
                shown = f'{ended:8.2f}s' if ended is not None else '       -'
                cpu = f'{cpus[len(cpus) // 2]:9.2f}s' if cpus else '         -'
                print(f'{name:13} {len(text) / MB:7.2f}M {shown} {peak:8.0f}M {space:7.0f}M {cpu}  {outcome}')
                for warning in warnings[:3]:
                    print(f'{"":13} warning: {warning}')
                sys.stdout.flush()
    finally:
        server.terminate()
        server.wait()


if __name__ == '__main__':
    main()
