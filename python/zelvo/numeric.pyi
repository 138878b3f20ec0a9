# SPDX-License-Identifier: Apache-2.0
# The library's free numerical routines on NumPy arrays. Coefficients in ascending powers.
from typing import Mapping, TypedDict, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import PIDParameters

__all__: list[str]

class PIDResult(TypedDict):
    Out: NDArray[np.float32]
    ProportionalPart: NDArray[np.float32]
    IntegrationPart: NDArray[np.float32]
    DerivativePart: NDArray[np.float32]
    LimitState: NDArray[np.int32]

class RecLQIdentPolyResult(TypedDict):
    Theta: NDArray[np.float32]
    Residual: NDArray[np.float32]
    Covariance: NDArray[np.float32]

class PIDSettings(TypedDict):
    Gain: float
    IntegrationTime: float
    DerivativeTime: float
    FilterTime: float

def BiLin(
    numerator: ArrayLike, denominator: ArrayLike, sample_time: float
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """Tustin transform of numerator(s)/denominator(s): (numerator_z, denominator_z)."""

def BiLinS(z_power: int, coefficients: ArrayLike, sample_time: float) -> float:
    """One coefficient of the Tustin transform: that of z**z_power."""

def nCk(n: int, k: int) -> float:
    """Binomial coefficient C(n, k) in LREAL; 0.0 when k > n."""

def NormCoeffS(
    numerator: ArrayLike,
    denominator: ArrayLike,
    static_numerator: float,
    static_denominator: float,
) -> tuple[NDArray[np.float64], NDArray[np.float64], float, bool]:
    """(numerator, denominator, inverse_static_gain, ok) of the normalised filter."""

def StateSpace(
    inputs: ArrayLike,
    numerator: ArrayLike,
    denominator: ArrayLike,
    state: ArrayLike | None = None,
) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """Runs the normalised filter over inputs: (outputs, state)."""

def StateSpacePreset(
    preset_output: float,
    inverse_static_gain: float,
    numerator: ArrayLike,
    denominator: ArrayLike,
) -> NDArray[np.float64]:
    """The steady state of the normalised filter whose output is preset_output."""

def PID(
    parameters: Union[PIDParameters, Mapping[str, float]],
    control_error: ArrayLike,
    cycle_time: float,
    min_out: float,
    max_out: float,
    external_limit_state: int = 0,
    control_error_old: float = 0.0,
    integration_part: float = 0.0,
    derivative_part: float = 0.0,
    limit_state: int = 0,
) -> PIDResult:
    """Runs the PID law over an array of control errors, one cycle per sample."""

def TimeDelay(
    samples: ArrayLike, cycle_time: float, delay_time: float, fill_value: float = 0.0
) -> NDArray[np.float32]:
    """Runs a dead-time line over samples."""

def RecLQIdentPoly(
    x: ArrayLike,
    y: ArrayLike,
    theta: tuple[float, float] | list[float],
    covariance: tuple[float, float, float] | list[float],
    forgetting: float = 1.0,
) -> RecLQIdentPolyResult:
    """Recursive least-squares fit of y = Theta[0] x + Theta[1], one sample per step."""

def Calc_T_sum(
    act_values: ArrayLike, initial_value: float, cycle_time: float
) -> tuple[NDArray[np.float32], float]:
    """The sum-time-constant estimate after each sample of a step response: (estimates, area)."""

def T_Sum_Settings(process_gain: float, sum_time_constant: float) -> PIDSettings:
    """The T-sum rule: a dict of the PID parameters."""
