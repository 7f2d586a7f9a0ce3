"""The quickstart's steps, one module each, run in the order of quickstart.STEPS."""
