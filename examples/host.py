#!/usr/bin/env python3
"""A small host for vozeraz, standard library only.

Starts vozeraz, shows PARTIAL lines in place on a terminal and SEGMENT lines as they come with
the time they came, writes "stop" on Ctrl-C and prints the FINAL text.

usage: examples/host.py [--vozeraz PATH] [LOCALE [IDLE_SECONDS [MODE]]]
   eg: examples/host.py --vozeraz build-demo/vozeraz en-US 2 both
"""
import argparse
import asyncio
import signal
import sys
import time


def clear_partial(shown):
    if shown:
        print("\r\033[K", end="", flush=True)
    return False


async def run(vozeraz, arguments):
    # A session of its own, so that Ctrl-C reaches this host only: the host ends the dictation
    # by writing "stop", and vozeraz still writes the FINAL line.
    process = await asyncio.create_subprocess_exec(
        vozeraz, *arguments, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
        start_new_session=True)

    stop_requested = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGINT, stop_requested.set)

    async def stop_on_request():
        await stop_requested.wait()
        process.stdin.write(b"stop\n")
        await process.stdin.drain()
        process.stdin.close()

    stopper = asyncio.create_task(stop_on_request())
    in_place = sys.stdout.isatty()
    partial_shown = False
    final_text = None
    async for raw in process.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        kind, _, rest = line.partition(" ")
        if kind == "PARTIAL":
            if in_place:
                print("\r\033[K… " + rest, end="", flush=True)
                partial_shown = True
        elif kind == "SEGMENT":
            partial_shown = clear_partial(partial_shown)
            print(f"[{time.strftime('%H:%M:%S')}] {rest}", flush=True)
        elif kind == "READY":
            print("listening; press Ctrl-C to stop", file=sys.stderr, flush=True)
        elif kind == "ERROR":
            partial_shown = clear_partial(partial_shown)
            print("vozeraz: " + rest, file=sys.stderr, flush=True)
        elif kind == "FINAL":
            partial_shown = clear_partial(partial_shown)
            final_text = rest
    status = await process.wait()
    stopper.cancel()
    if final_text is not None:
        print("final: " + (final_text or "(nothing more was said)"), flush=True)
    return status


def main():
    parser = argparse.ArgumentParser(description="Dictate with vozeraz and show its lines.")
    parser.add_argument("--vozeraz", default="vozeraz", help="the vozeraz program (default: on PATH)")
    parser.add_argument("arguments", nargs="*", help="LOCALE [IDLE_SECONDS [MODE]], passed to vozeraz")
    options = parser.parse_args()
    sys.exit(asyncio.run(run(options.vozeraz, options.arguments)))


if __name__ == "__main__":
    main()
