"""Figure modules of bench/run: each has NAME and run(b) (see bench/benchlib.py)."""
