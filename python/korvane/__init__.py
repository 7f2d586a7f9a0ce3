"""korvane: analysis and simulation of human mobility.

The computations live in the native extension :mod:`korvane._core`.
"""

from . import _core

__all__ = ["_core"]
