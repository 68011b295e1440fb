"""Figures as text: medians that skip missing values, milliseconds, MiB."""

import statistics


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ms(seconds):
    return "-" if seconds is None else f"{seconds * 1000:.0f}"


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.0f}"
