import functools
import sys
import traceback


def safe_call(function):
    """Wrap a gateway operation so that an error inside it is reported and
    the caller gets None instead; the wrapper binds as a method."""

    @functools.wraps(function)
    def wrapper(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except Exception:
            print(f"Error in {function.__name__}:", file=sys.stderr)
            traceback.print_exc()
            return None

    return wrapper
