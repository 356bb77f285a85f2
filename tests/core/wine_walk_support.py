"""What the walks of the Windows launcher under Wine share (launcher, installer, first start)."""
import time


def eventually(condition, seconds):
    """The condition's first true value within `seconds`, polling every 0.1 s; else its last value."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()
