import { mount } from "../mount";
import { DashboardPage } from "../pages/dashboard/dashboard_page";

mount(<DashboardPage />);
