"""The constant-velocity Kalman filter and Rauch-Tung-Striebel smoother of one axis, stepped with
filterpy: the oracle of the smoothing tests and the peer of the smoothing bench."""
import numpy as np


def filterpy_axis(z, t, q, r):
    from filterpy.common import Q_continuous_white_noise
    from filterpy.kalman import KalmanFilter, rts_smoother

    kf = KalmanFilter(dim_x=2, dim_z=1)
    kf.x = np.array([[z[0]], [0.0]])
    kf.P = np.diag([r, 1e6])
    kf.H = np.array([[1.0, 0.0]])
    kf.R = np.array([[r]])
    xs, ps, fs, qs = [kf.x.copy()], [kf.P.copy()], [], []
    for k in range(1, len(z)):
        dt = max(t[k] - t[k - 1], 1e-6)
        f = np.array([[1.0, dt], [0.0, 1.0]])
        qm = Q_continuous_white_noise(dim=2, dt=dt, spectral_density=q)
        kf.predict(F=f, Q=qm)
        kf.update(np.array([[z[k]]]))
        xs.append(kf.x.copy())
        ps.append(kf.P.copy())
        fs.append(f)
        qs.append(qm)
    # the smoother's Fs[k] and Qs[k] lead out of step k
    fs.append(np.eye(2)), qs.append(np.zeros((2, 2)))
    smoothed, _, _, _ = rts_smoother(np.array(xs), np.array(ps), np.array(fs), np.array(qs))
    return smoothed[:, 0, 0]
