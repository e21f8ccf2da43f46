"""The one wait of the Python end-to-end checks: for the condition they check, never a fixed time."""
import time


def wait_until(condition, seconds=20.0):
    """Polls the condition until it holds, looking every 50 ms, for at most `seconds`
    (a generous bound for two busy cores)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()
